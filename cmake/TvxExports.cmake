# tvx_export_only(target sym...) makes the shared library export exactly the named symbols,
# whatever its static dependencies declare global (the BLAKE3 assembly does).
function(tvx_export_only target)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  list(JOIN ARGN ";\n    " globals)
  file(WRITE "${map}" "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
