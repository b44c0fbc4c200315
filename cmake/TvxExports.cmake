# tvx_exports(<list.def>): the export names of a library, read from its list in include/tvx
# (lines "TVX_..._EXPORT(symbol, name)"), in the list's order.
function(tvx_exports out list)
  file(STRINGS "${list}" lines REGEX "^TVX_[A-Z_]*EXPORT\\(")
  set(names)
  foreach(line ${lines})
    string(REGEX REPLACE "^TVX_[A-Z_]*EXPORT\\(([A-Za-z0-9_]+),.*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# tvx_export_only(<target> <list.def>) makes the shared library export exactly the names of its
# list, whatever its static dependencies declare global (the BLAKE3 assembly does).
function(tvx_export_only target list)
  tvx_exports(names "${list}")
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  list(JOIN names ";\n    " globals)
  file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
