#include "mining_rules.h"

#include "verify/mining_config_rules.h"

namespace tvx::tool {

Status check_mining_rules(const host::MiningWork& work) {
  PublicProofParams params;
  params.mining_config = TVX_TRY(host::mining_config(work));
  params.m = work.m;
  params.n = work.n;
  return check_config(params);
}

}  // namespace tvx::tool
