# tvx_layer_root(<target> <PUBLIC|INTERFACE> <folder>) gives the target src/<folder> as its
# include root, through a folder of the build tree that holds nothing but that one folder. A
# layer's sources then reach only their own folder and those of the layers they link: core
# cannot include verify or pack, and verify and pack cannot include each other.
function(tvx_layer_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/layer_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
