# The route engine (no Qt) and the command-line trace built on it.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(orbitrace_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Geo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Plausibility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Routing.Threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.HostNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.PrintableText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Core.Settings.cpp
)
target_include_directories(orbitrace_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orbitrace_core
  PUBLIC orbitrace_common nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE PkgConfig::CURL)

# The command-line trace: the pieces it shares with tests live in a small library.
add_library(orbitrace_trace STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Trace.Target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.Format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.Services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.Output.cpp
)
target_include_directories(orbitrace_trace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orbitrace_trace PUBLIC orbitrace_core PRIVATE orbitrace_services)

# The command line's network side (HTTP client, own services, and the libraries they
# need) as a module that the program loads beside its first probes; it exports its
# entry point alone. It lies at ../lib/orbitrace/ from the program, built and installed.
add_library(orbitrace-net MODULE ${CMAKE_CURRENT_LIST_DIR}/Trace.NetModule.cpp)
target_link_libraries(orbitrace-net PRIVATE orbitrace_trace orbitrace_services)
set_target_properties(orbitrace-net PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/orbitrace)
target_link_options(orbitrace-net PRIVATE LINKER:--exclude-libs,ALL)

# The program itself links none of those libraries (--as-needed drops what it does not
# use), so that starting it costs little; its HTTP client forwards to the module.
add_executable(orbitrace-trace ${CMAKE_CURRENT_LIST_DIR}/TraceMain.cpp ${CMAKE_CURRENT_LIST_DIR}/Trace.NetLoader.cpp)
target_link_libraries(orbitrace-trace PRIVATE orbitrace_trace ${CMAKE_DL_LIBS})
target_link_options(orbitrace-trace PRIVATE LINKER:--as-needed)
add_dependencies(orbitrace-trace orbitrace-net)

include(GNUInstallDirs)
install(TARGETS orbitrace-trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tracers)
install(TARGETS orbitrace-net LIBRARY DESTINATION lib/orbitrace COMPONENT tracers)
