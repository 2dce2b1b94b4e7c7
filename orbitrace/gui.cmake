# The window (Qt 6 Widgets) over the route engine, and the orbitrace program.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)

add_library(orbitrace_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GUI.MainView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.MainView.Map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.MainView.h
  ${CMAKE_CURRENT_LIST_DIR}/GUI.MainView.ui
  ${CMAKE_CURRENT_LIST_DIR}/GUI.HopList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.HopList.h
  ${CMAKE_CURRENT_LIST_DIR}/GUI.Flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.ActivityIndicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.ActivityIndicator.h
  ${CMAKE_CURRENT_LIST_DIR}/GUI.FitLabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.FitLabel.h
  ${CMAKE_CURRENT_LIST_DIR}/GUI.OwnerThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GUI.OwnerThread.h
  ${CMAKE_CURRENT_LIST_DIR}/GUI.AppMarker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/orbitrace.qrc
)
set_target_properties(orbitrace_gui PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
target_include_directories(orbitrace_gui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orbitrace_gui PUBLIC orbitrace_trace Qt6::Widgets)
target_compile_definitions(orbitrace_gui PUBLIC
  ORBITRACE_VERSION="${PROJECT_VERSION}")

add_executable(orbitrace ${CMAKE_CURRENT_LIST_DIR}/OrbitraceMain.cpp)
target_link_libraries(orbitrace PRIVATE orbitrace_gui)

# Installed: the program, its desktop entry and icons; the data goes with the services.
# The window sends ICMP itself: where unprivileged ping sockets are not allowed
# (net.ipv4.ping_group_range), the binary needs CAP_NET_RAW, which it uses only at start.
# Both tracing programs are the component "tracers".
install(TARGETS orbitrace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tracers)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/orbitrace.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(side 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/icons/orbitrace-${side}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps RENAME orbitrace.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/resources/icons/orbitrace.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
option(ORBITRACE_SETCAP "Give the installed programs CAP_NET_RAW with setcap" ON)
if(ORBITRACE_SETCAP)
  # The prefix is read when the install runs: `cmake --install --prefix` changes it then.
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    foreach(program orbitrace orbitrace-trace)
      set(path \"\$ENV{DESTDIR}\${bindir}/\${program}\")
      execute_process(COMMAND setcap cap_net_raw+ep \"\${path}\" RESULT_VARIABLE failed)
      if(failed)
        message(WARNING \"setcap cap_net_raw+ep \${path} failed: run it as root, or allow ping sockets (README)\")
      endif()
    endforeach()" COMPONENT tracers)
endif()
