# tvx_layer_root(<target> <PUBLIC|INTERFACE> <folder>) gives the target src/<folder> as its
# include root, through a folder of the build tree that holds nothing but that one folder. A
# layer's sources then reach only their own folder and those of the layers they link: core
# cannot include verify or pack, verify and pack cannot include each other, and a room of the
# pack (src/pack/<room>) reaches only the rooms below it.
function(tvx_layer_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/layer_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# tvx_pack_room(<room> [USES <room>...]) builds src/pack/<room>/*.cpp as the static library
# tvx_pack_<room>, whose include root holds only its own folder and which links the rooms it
# may use. An include of a room not listed fails to compile.
function(tvx_pack_room room)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(target tvx_pack_${room})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/pack/${room}/*.cpp)
  add_library(${target} STATIC ${sources})
  tvx_layer_root(${target} PUBLIC pack/${room})
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${TVX_INCLUDE_DIRS}>")
  target_link_libraries(${target} PUBLIC tvx_core)
  foreach(used IN LISTS arg_USES)
    target_link_libraries(${target} PUBLIC tvx_pack_${used})
  endforeach()
endfunction()
