# The floors of the tree and what each may use, checked at every configure.
#
#   nuvro_floor(NAME [FOLDER dir] [USES floor...] [EXTERNAL target...])
#
# declares the library nuvro_NAME, built by FOLDER (NAME by default, relative
# to the top of the tree), and adds that folder. The calls are the one ordered
# list of floors, lowest first: USES may only name floors declared before.
#
#   nuvro_check_layers()
#
# checks, once every target exists, that
#  - every library made by nuvro_library() is a declared floor;
#  - a floor's library, and every executable its folder defines (nuvrocityd
#    is held to server's rule), links directly only
#      the floors named in USES and what those may use in turn,
#      the outside libraries named in its own EXTERNAL,
#      nuvro_options;
#    as every floor is checked, what a library reaches through the others is
#    allowed too. The outside libraries are per floor on purpose: the table
#    says which floor brings in X11, Qt or SQLite;
#  - the sources in a floor's folder include project headers (`#include
#    "folder/..."`, rooted at the top of the tree) only from their own folder
#    and from the floors their library links, directly or through others.
#    Angle-bracket includes are the system's and are not looked at.
# A violation stops the configure with the library and the link, or the
# file, line and include. Test, benchmark and fuzz executables are outside
# the floors and may link anything.

set_property(GLOBAL PROPERTY NUVRO_FLOORS "")
set_property(GLOBAL PROPERTY NUVRO_LIBRARIES "")

function(nuvro_floor name)
  cmake_parse_arguments(F "" "FOLDER" "USES;EXTERNAL" ${ARGN})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nuvro_floor(${name}): unknown arguments ${F_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT F_FOLDER)
    set(F_FOLDER "${name}")
  endif()
  get_property(floors GLOBAL PROPERTY NUVRO_FLOORS)
  if(name IN_LIST floors)
    message(FATAL_ERROR "nuvro_floor(${name}): declared twice")
  endif()
  # What the floor may reach: its USES and, through them, theirs. Naming only
  # lower floors keeps the graph ordered and free of cycles.
  set(reach "")
  foreach(used IN LISTS F_USES)
    if(NOT used IN_LIST floors)
      message(FATAL_ERROR "Layering: floor ${name} uses ${used}, which is not a floor "
        "declared below it")
    endif()
    get_property(below GLOBAL PROPERTY NUVRO_FLOOR_REACH_${used})
    list(APPEND reach ${used} ${below})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL APPEND PROPERTY NUVRO_FLOORS "${name}")
  set_property(GLOBAL PROPERTY NUVRO_FLOOR_REACH_${name} "${reach}")
  set_property(GLOBAL PROPERTY NUVRO_FLOOR_EXTERNAL_${name} "${F_EXTERNAL}")
  set_property(GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${name} "${F_FOLDER}")
  add_subdirectory(${F_FOLDER})
endfunction()

# Called by nuvro_library(): a library not declared as a floor is refused.
function(nuvro_register_library target)
  set_property(GLOBAL APPEND PROPERTY NUVRO_LIBRARIES "${target}")
endfunction()

# The items a target links directly, through its build and interface lists,
# without generator-expression wrappers and directory markers.
function(_nuvro_direct_links target out)
  get_target_property(type "${target}" TYPE)
  set(direct "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct "${target}" LINK_LIBRARIES)
  endif()
  get_target_property(iface "${target}" INTERFACE_LINK_LIBRARIES)
  set(items "")
  foreach(item IN LISTS direct iface)
    # $<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>: keep what they wrap.
    while(item MATCHES "^\\$<(\\$<[^>]*>|[^:$]*):(.*)>$")
      set(item "${CMAKE_MATCH_2}")
    endwhile()
    # ::@(dir) marks links made from another directory.
    if(item STREQUAL "" OR item MATCHES "-NOTFOUND$" OR item MATCHES "^::@")
      continue()
    endif()
    list(APPEND items "${item}")
  endforeach()
  list(REMOVE_DUPLICATES items)
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# The floors a floor's library links, directly or through other floors.
function(_nuvro_linked_floors floor out)
  set(seen "")
  set(queue "${floor}")
  while(queue)
    list(POP_FRONT queue f)
    _nuvro_direct_links(nuvro_${f} items)
    foreach(item IN LISTS items)
      if(item MATCHES "^nuvro_(.+)$")
        set(g "${CMAKE_MATCH_1}")
        if(TARGET "${item}" AND NOT g IN_LIST seen)
          get_property(declared GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${g} SET)
          if(declared)
            list(APPEND seen "${g}")
            list(APPEND queue "${g}")
          endif()
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Appends to `errors_var` every link of `target` that `floor` does not allow.
function(_nuvro_check_links target floor errors_var)
  get_property(reach GLOBAL PROPERTY NUVRO_FLOOR_REACH_${floor})
  get_property(external GLOBAL PROPERTY NUVRO_FLOOR_EXTERNAL_${floor})
  string(REPLACE ";" ", " reach_text "${reach}")
  string(REPLACE ";" ", " external_text "${external}")
  set(errors "${${errors_var}}")
  _nuvro_direct_links(${target} items)
  foreach(item IN LISTS items)
    if(item STREQUAL "nuvro_options" OR item STREQUAL "nuvro_${floor}" OR item IN_LIST external)
      continue()
    endif()
    if(item MATCHES "^nuvro_(.+)$")
      set(g "${CMAKE_MATCH_1}")
      if(g IN_LIST reach)
        continue()
      endif()
      get_property(declared GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${g} SET)
      if(declared)
        string(APPEND errors "\n  ${target} links ${item}: floor ${floor} may use "
          "only [${reach_text}] (USES in the floors list)")
        continue()
      endif()
    endif()
    string(APPEND errors "\n  ${target} links ${item}: not a floor ${floor} may use, nor "
      "among its outside libraries [${external_text}] (EXTERNAL in the floors list)")
  endforeach()
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

# The line number of `text` in `file` (for messages only; read on a failure).
function(_nuvro_line_of file text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  set(line 1)
  if(at GREATER 0)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX REPLACE "[^\n]" "" newlines "${before}")
    string(LENGTH "${newlines}" n)
    math(EXPR line "${n} + 1")
  endif()
  set(${out} ${line} PARENT_SCOPE)
endfunction()

# Appends to `errors_var` every project include in the floor's folder that is
# neither its own nor of a floor it links.
function(_nuvro_check_includes floor folder_floors top_dirs errors_var)
  get_property(folder GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${floor})
  _nuvro_linked_floors(${floor} linked)
  set(allowed ${floor} ${linked})
  set(errors "${${errors_var}}")
  file(GLOB files LIST_DIRECTORIES false
    "${CMAKE_SOURCE_DIR}/${folder}/*.h" "${CMAKE_SOURCE_DIR}/${folder}/*.hpp"
    "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.cc")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" path "${line}")
      string(REGEX REPLACE "/.*$" "" top "${path}")
      if(NOT top IN_LIST top_dirs)
        continue()  # not rooted at the top of the tree: an outside header
      endif()
      # The floor whose folder is the longest prefix owns the header
      # (platform/x11/ is x11's, platform/ is platform's).
      set(owner "")
      foreach(entry IN LISTS folder_floors)
        string(REPLACE "=" ";" pair "${entry}")
        list(GET pair 0 f)
        list(GET pair 1 dir)
        string(LENGTH "${dir}/" len)
        string(SUBSTRING "${path}" 0 ${len} head)
        if(head STREQUAL "${dir}/")
          set(owner "${f}")
          break()
        endif()
      endforeach()
      if(owner AND owner IN_LIST allowed)
        continue()
      endif()
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
      _nuvro_line_of("${file}" "${line}" at)
      if(owner)
        set(why "${owner}/ is the folder of nuvro_${owner}, which nuvro_${floor} does not link")
      else()
        set(why "${top}/ is no library's folder")
      endif()
      string(APPEND errors "\n  ${rel}:${at}: includes \"${path}\": ${why}")
    endforeach()
  endforeach()
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()

function(nuvro_check_layers)
  get_property(floors GLOBAL PROPERTY NUVRO_FLOORS)
  get_property(libraries GLOBAL PROPERTY NUVRO_LIBRARIES)
  set(errors "")
  foreach(lib IN LISTS libraries)
    string(REGEX REPLACE "^nuvro_" "" f "${lib}")
    if(NOT f IN_LIST floors)
      string(APPEND errors "\n  ${lib} is not in the floors list: declare it with "
        "nuvro_floor(${f} USES ...) in its place")
    endif()
  endforeach()

  # Floor folders, longest first, for finding the owner of an include.
  set(folder_floors "")
  foreach(f IN LISTS floors)
    get_property(dir GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${f})
    string(LENGTH "${dir}" len)
    math(EXPR key "10000 - ${len}")
    list(APPEND folder_floors "${key}=${f}=${dir}")
  endforeach()
  list(SORT folder_floors)
  list(TRANSFORM folder_floors REPLACE "^[0-9]+=" "")
  file(GLOB top_dirs LIST_DIRECTORIES true RELATIVE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/*")

  foreach(f IN LISTS floors)
    if(NOT TARGET nuvro_${f})
      continue()  # not built in this configuration (gui without NUVRO_GUI)
    endif()
    _nuvro_check_links(nuvro_${f} ${f} errors)
    get_property(folder GLOBAL PROPERTY NUVRO_FLOOR_FOLDER_${f})
    get_directory_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}" BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        _nuvro_check_links(${t} ${f} errors)
      endif()
    endforeach()
    _nuvro_check_includes(${f} "${folder_floors}" "${top_dirs}" errors)
  endforeach()
  if(errors)
    message(FATAL_ERROR "Layering violated (the floors are listed in the top CMakeLists.txt):"
      "${errors}")
  endif()
endfunction()
