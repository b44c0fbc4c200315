/* The public header's record layout, as a C compiler sees it. */
#include <stddef.h>

#include "tvx/proof_verify.h"

/* The fields take 4 + 32 + 32 + 4 + 4 = 76 bytes, so this size and the offsets below leave no room
   for padding. */
_Static_assert(sizeof(BlockHeaderParams) == 76, "BlockHeaderParams is 76 bytes");
_Static_assert(_Alignof(BlockHeaderParams) == 4, "BlockHeaderParams has alignment 4");
_Static_assert(offsetof(BlockHeaderParams, version) == 0, "version at 0");
_Static_assert(offsetof(BlockHeaderParams, prev_block_hash) == 4, "prev_block_hash at 4");
_Static_assert(offsetof(BlockHeaderParams, merkle_root) == 36, "merkle_root at 36");
_Static_assert(offsetof(BlockHeaderParams, time) == 68, "time at 68");
_Static_assert(offsetof(BlockHeaderParams, bits) == 72, "bits at 72");
/* These values cross the library boundary as plain integers, so renumbering one would break
   callers built earlier; here it stops the build. */
_Static_assert(VERIFY_ACCEPTED == 0 && VERIFY_REJECTED == 1 && VERIFY_ERROR == 2, "statuses");
_Static_assert(CERTIFICATE_V1 == 1 && CERTIFICATE_V2 == 2 && CERTIFICATE_V3 == 3, "versions");
_Static_assert(TVX_VERIFY_MESSAGE_LEN == 128, "message buffer of 128 bytes");
_Static_assert(TVX_VERIFY_MAX_PROOF_LEN == 67108864u, "64 MiB proof limit");
