# Shared compile settings for every target of the project.

add_library(nuvro_options INTERFACE)
target_compile_options(nuvro_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
if(NUVRO_WERROR)
  target_compile_options(nuvro_options INTERFACE -Werror)
endif()
target_include_directories(nuvro_options INTERFACE ${PROJECT_SOURCE_DIR})

if(NUVRO_SANITIZE)
  set(_san "-fsanitize=${NUVRO_SANITIZE}")
  add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(${_san})
endif()

if(NUVRO_FUZZ)
  # Coverage instrumentation for everything; the fuzz executables add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# nuvro_library(name SOURCES...) : one static library per folder, declared as
# a floor in the top CMakeLists.txt (cmake/NuvroLayers.cmake).
function(nuvro_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC nuvro_options)
  nuvro_register_library(${name})
endfunction()
