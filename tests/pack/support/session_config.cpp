/*
 * Builds the records the pack tests pass across the C interface and drives one session through the
 * function table of a PackApi. TestSession::configure expands a ConfigSpec with make_config and
 * passes the record on, while create_job takes a descriptor such as make_job returns. The handle
 * from the constructor is used by every later call, and live_ decides whether the destructor still
 * has to destroy it.
 */
#include "support/session_config.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tvx::pack_test {

tvx_session_config make_config(const ConfigSpec& spec) {
  tvx_session_config c{};
  c.size = sizeof c;
  c.version = 1;
  c.config_id = spec.config_id;
  c.cert_version = spec.cert_version;
  c.k = spec.k;
  c.noise_rank = spec.noise_rank;
  c.m = spec.m;
  c.n = spec.n;
  c.tile_rows = spec.tile_rows;
  c.tile_cols = spec.tile_cols;
  c.ext_a = spec.ext_a;
  c.ext_b = spec.ext_b;
  for (std::uint32_t i = 0; i < 8; ++i) {
    c.target[i] = spec.target ? (*spec.target)[i] : 0x01010101u * (i + 1);
  }
  // Byte i becomes 7 * i + 3 modulo 256, so byte 36 is 255 and byte 37 is 6. This must run before
  // the two copies below, or it would overwrite the row and column patterns.
  for (std::size_t i = 0; i < sizeof c.job_header; ++i) c.job_header[i] = std::uint8_t(7 * i + 3);
  // The pattern offsets count from the start of the record, so the header's own offset is
  // subtracted before indexing into job_header.
  const std::size_t header_at = offsetof(tvx_session_config, job_header);
  std::memcpy(c.job_header + (TVX_CONFIG_ROW_PATTERN_OFFSET - header_at), spec.rows.data(), 6);
  std::memcpy(c.job_header + (TVX_CONFIG_COL_PATTERN_OFFSET - header_at), spec.cols.data(), 6);
  return c;
}

tvx_job_desc make_job(std::uint64_t config_id, std::uint32_t first, std::uint32_t count,
                      std::uint32_t job_tag) {
  tvx_job_desc d{};
  d.size = sizeof d;
  d.version = 1;
  d.job_tag = job_tag;
  d.config_id = config_id;
  d.first = first;
  d.count = count;
  d.aux = 0.5;
  return d;
}

TestSession::TestSession(const PackApi& api, std::uint32_t device) : api_(api) {
  EXPECT_EQ(api_.table.session_create(device, nullptr, &handle_), TVX_OK);
  // A failed EXPECT does not stop the test, so the handle itself tells whether there is a session
  // to destroy.
  live_ = handle_ != 0;
}

TestSession::~TestSession() {
  if (live_) api_.table.session_destroy(handle_);
}

tvx_status TestSession::configure(const ConfigSpec& spec) const {
  const tvx_session_config config = make_config(spec);
  return api_.table.session_configure(handle_, &config);
}

tvx_status TestSession::create_job(const tvx_job_desc& desc, tvx_job_ticket& ticket) const {
  return api_.table.session_create_job(handle_, &desc, &ticket);
}

tvx_status TestSession::destroy() {
  // Cleared before the call, so the destructor does not destroy the handle again, whatever status
  // comes back.
  live_ = false;
  return api_.table.session_destroy(handle_);
}

}  // namespace tvx::pack_test
