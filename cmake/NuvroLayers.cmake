# The layering rule of the tree, checked on the targets' link graphs at
# configure time: a library may not link, directly or through another
# library, what its floor forbids. A violation stops the configure.
#
#   nuvro_forbid(TARGET pattern...)   forbids link items matching a regex
#   nuvro_check_layers()              checks every rule given so far

set_property(GLOBAL PROPERTY NUVRO_LAYER_RULES "")

function(nuvro_forbid target)
  set_property(GLOBAL APPEND PROPERTY NUVRO_LAYER_RULES "${target}=${ARGN}")
endfunction()

# Every link item reachable from `target`, with its own link lists read
# through both the build and the interface properties.
function(_nuvro_link_closure target out)
  set(seen "")
  set(queue "${target}")
  while(queue)
    list(POP_FRONT queue item)
    # $<LINK_ONLY:x> and similar wrappers: keep what they wrap.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue "${aliased}")
    endif()
    get_target_property(type "${item}" TYPE)
    set(direct "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct "${item}" LINK_LIBRARIES)
    endif()
    get_target_property(iface "${item}" INTERFACE_LINK_LIBRARIES)
    foreach(next IN LISTS direct iface)
      if(next AND NOT next MATCHES "-NOTFOUND$")
        list(APPEND queue "${next}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen "${target}")
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

function(nuvro_check_layers)
  get_property(rules GLOBAL PROPERTY NUVRO_LAYER_RULES)
  set(errors "")
  foreach(rule IN LISTS rules)
    string(FIND "${rule}" "=" eq)
    string(SUBSTRING "${rule}" 0 ${eq} target)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${rule}" ${from} -1 patterns)
    if(NOT TARGET "${target}")
      continue()  # not built in this configuration
    endif()
    _nuvro_link_closure("${target}" linked)
    foreach(item IN LISTS linked)
      foreach(pattern IN LISTS patterns)
        if(item MATCHES "${pattern}")
          string(APPEND errors "\n  ${target} links ${item} (forbidden: ${pattern})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Layering violated:${errors}")
  endif()
endfunction()
