/*
 * Selects the keyed or plain form of the shared hash and tree functions by mode; a mode other than
 * keyed counts as plain, and the key then has no effect.
 */
#include "pack/provisioning/host_hash.h"

namespace tvx::pack {

TreeKey tree_key(HashMode mode, const b3::Bytes32& key) {
  return mode == HashMode::keyed ? TreeKey::keyed(key) : TreeKey::plain();
}

b3::Bytes32 host_hash(HashMode mode, const b3::Bytes32& key, std::span<const std::uint8_t> data) {
  return mode == HashMode::keyed ? b3::keyed_hash(key, data) : b3::hash(data);
}

b3::Bytes32 host_commit(HashMode mode, const b3::Bytes32& key,
                        std::span<const std::uint8_t> data) {
  return commit(tree_key(mode, key), data);
}

}  // namespace tvx::pack
