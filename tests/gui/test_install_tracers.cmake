# cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -P test_install_tracers.cmake
# Installs the component "tracers" under a prefix given at install time (the build was
# configured for another) and checks that the programs, and setcap with them, went
# there: with DESTDIR in front of it or not. Without root setcap fails, and its warning
# must name the installed file.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(GETCAP getcap PATHS /usr/sbin /sbin)
set(failures "")
# name | prefix given to --install | DESTDIR | where the programs must land
set(cases
  "prefix|${WORK_DIR}/prefix||${WORK_DIR}/prefix/bin"
  "destdir|/opt/orbitrace-test|${WORK_DIR}/staged|${WORK_DIR}/staged/opt/orbitrace-test/bin")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 prefix)
  list(GET fields 2 destdir)
  list(GET fields 3 bindir)
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${destdir}"
      ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component tracers
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(APPEND failures "${name}: install failed (${status}):\n${output}\n")
    continue()
  endif()
  foreach(program orbitrace orbitrace-trace)
    set(path "${bindir}/${program}")
    if(NOT EXISTS "${path}")
      string(APPEND failures "${name}: ${path} was not installed\n${output}\n")
      continue()
    endif()
    if(uid STREQUAL "0")
      execute_process(COMMAND ${GETCAP} "${path}" OUTPUT_VARIABLE caps)
      if(NOT caps MATCHES "cap_net_raw[=+]ep")
        string(APPEND failures "${name}: ${path} has no cap_net_raw+ep (getcap: '${caps}')\n${output}\n")
      endif()
    elseif(NOT output MATCHES "setcap cap_net_raw\\+ep ${path} failed")
      string(APPEND failures "${name}: no setcap warning for ${path}\n${output}\n")
    endif()
  endforeach()
  # The command line's network module, where the program looks for it.
  if(NOT EXISTS "${bindir}/../lib/orbitrace/orbitrace-net.so")
    string(APPEND failures "${name}: ${bindir}/../lib/orbitrace/orbitrace-net.so was not installed\n${output}\n")
  endif()
  # setcap went nowhere else, such as the configured prefix.
  string(REGEX MATCHALL "setcap cap_net_raw\\+ep [^ ]+ failed" warnings "${output}")
  foreach(warning IN LISTS warnings)
    if(NOT warning MATCHES " ${bindir}/")
      string(APPEND failures "${name}: setcap elsewhere: ${warning}\n")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "both programs, their capability and the network module went under the install-time prefix")
