# The layering check's own tests: configure the scratch tree beside this file
# with one fault each and expect the refusal that names it; configure it
# without a fault and expect it to pass.
set(_selftest_cases
  # case                       test name                                    expected message
  higher_floor                 RefusesALinkToAHigherFloor                   "nuvro_bottom links nuvro_top: floor bottom may use only \\[\\]"
  lower_not_used               RefusesALowerFloorNotNamedInUses             "nuvro_top links nuvro_side: floor top may use only \\[middle, bottom\\]"
  external_of_another_floor    RefusesAnOutsideLibraryOfAnotherFloor        "nuvro_top links ext_middle: not a floor top may use, nor among its outside libraries \\[ext_top\\]"
  through_a_helper             RefusesALibraryThatReachesAForbiddenOne      "nuvro_bottom links helper: not a floor"
  program                      HoldsAProgramToItsFoldersFloor               "middle_tool links nuvro_side: floor middle may use only \\[bottom\\]"
  undeclared_library           RefusesALibraryMissingFromTheFloorsList      "nuvro_extra is not in the floors list"
  uses_higher                  RefusesAFloorThatUsesOneDeclaredAboveIt      "floor bottom uses top, which is not a floor declared below it"
  include_not_linked           RefusesAnIncludeOfAFloorNotLinked            "stray/top.cpp:4: includes \"side/side.h\": side/ is the folder of nuvro_side, which nuvro_top does not link.*stray/top.cpp:5: includes \"top/top.h\": top/ is no library's folder"
)
while(_selftest_cases)
  list(POP_FRONT _selftest_cases _case _name _expect)
  add_test(NAME LayerCheck.${_name}
    COMMAND ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} -S ${CMAKE_CURRENT_LIST_DIR}
      -B ${CMAKE_BINARY_DIR}/layers_selftest/${_case} -DNUVRO_SELFTEST_CASE=${_case})
  # The exit code is not looked at: the configure fails, with this reason.
  set_tests_properties(LayerCheck.${_name} PROPERTIES PASS_REGULAR_EXPRESSION "${_expect}")
endwhile()
add_test(NAME LayerCheck.AcceptsATreeThatKeepsToItsFloors
  COMMAND ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} -S ${CMAKE_CURRENT_LIST_DIR}
    -B ${CMAKE_BINARY_DIR}/layers_selftest/correct -DNUVRO_SELFTEST_CASE=)
set_tests_properties(LayerCheck.AcceptsATreeThatKeepsToItsFloors PROPERTIES
  FAIL_REGULAR_EXPRESSION "Layering")
