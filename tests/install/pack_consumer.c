/* Links the installed mining pack and reads its identity. */
#include <stdio.h>
#include <tvx/pack.h>

int main(void) {
  char id[64];
  if (tvx_pack_abi_version() != TVX_PACK_ABI_VERSION || tvx_pack_id(id, sizeof id) <= 0) return 1;
  printf("version %s, pack %s, ABI %d, cc 12.0 %s\n", TVX_PACK_VERSION_STRING, id, (int)tvx_pack_abi_version(),
         tvx_pack_supports_cc(12, 0) ? "supported" : "refused");
  return 0;
}
