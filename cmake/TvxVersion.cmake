# Each library's version header (tvx/proof_verify_version.h, tvx/pack_version.h), made from the
# project's version into the build tree's include folder, which TVX_INCLUDE_DIRS adds to the
# hand-written headers' folder; the install rules copy both.
set(TVX_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(TVX_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/include ${TVX_GENERATED_INCLUDE_DIR})
set(TVX_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(TVX_VERSION_PATCH ${PROJECT_VERSION_PATCH})
if(TVX_VERSION_MINOR STREQUAL "")
  set(TVX_VERSION_MINOR 0)
endif()
if(TVX_VERSION_PATCH STREQUAL "")
  set(TVX_VERSION_PATCH 0)
endif()
foreach(pair "proof_verify:PROOF_VERIFY" "pack:PACK")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 header)
  list(GET pair 1 TVX_VERSION_PREFIX)
  set(TVX_VERSION_LIBRARY tvx_${header})
  if(header STREQUAL "pack")
    set(TVX_VERSION_LIBRARY tvx_pack_sm120tc_mining)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/version.h.in
                 ${TVX_GENERATED_INCLUDE_DIR}/tvx/${header}_version.h @ONLY)
endforeach()
