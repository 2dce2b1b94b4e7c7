# orbitrace_services: the HTTP front of the geolocation and static map services, the
# embedded services (TLocalServices) and the data directory; orbitrace-server: the
# same endpoints as a daemon. Included by services/CMakeLists.txt after geo/ and map/.
include(GNUInstallDirs)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)

set(_services_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(orbitrace_services STATIC
  ${_services_dir}/ServiceFront.cpp
  ${_services_dir}/RequestHead.cpp
  ${_services_dir}/FrontMetrics.cpp
  ${_services_dir}/WorkPool.cpp
  ${_services_dir}/ServiceData.cpp
  ${_services_dir}/LocalServices.cpp
  ${_services_dir}/DataDir.cpp
  ${_services_dir}/MapEndpoint.cpp
  ${_services_dir}/MapCost.cpp
)
target_include_directories(orbitrace_services PUBLIC ${_services_dir})
# libmicrohttpd serves HTTP and, with GnuTLS, HTTPS. The request paths come from common/.
target_link_libraries(orbitrace_services
  PUBLIC orbitrace_common Threads::Threads
  PRIVATE orbitrace_geoservice orbitrace_maprender PkgConfig::MICROHTTPD)
target_compile_definitions(orbitrace_services PRIVATE
  ORBITRACE_SOURCE_DATA_DIR="${PROJECT_SOURCE_DIR}/data"
  ORBITRACE_INSTALLED_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/orbitrace")

add_executable(orbitrace-server ${_services_dir}/ServerMain.cpp)
target_link_libraries(orbitrace-server PRIVATE orbitrace_services orbitrace_monitor)

install(TARGETS orbitrace-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The data is fetched by scripts/setup.sh and never committed; when it is there at
# install time it goes where DefaultDataDir() looks.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/geolite2 ${PROJECT_SOURCE_DIR}/data/world-atlas
  ${PROJECT_SOURCE_DIR}/data/asn
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orbitrace
  OPTIONAL
  FILES_MATCHING PATTERN "*.mmdb" PATTERN "*.json" PATTERN "LICENSE*" PATTERN "*-LICENSE" PATTERN "*_LICENSE"
  PATTERN "asn-ipv?.csv" PATTERN "MODIFICATIONS"
  PATTERN "package.json" EXCLUDE PATTERN ".github" EXCLUDE)
# Of the places that routers' names give, the index that the programs read and the
# licence of the cities it was built from.
install(FILES ${PROJECT_SOURCE_DIR}/data/places/places-index.tsv
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orbitrace/places OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/data/places/cities1000/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orbitrace/places/cities1000 OPTIONAL)

# The systemd unit (packaging/), pointed at the installed binary and data.
option(ORBITRACE_SYSTEMD_UNIT "Install the systemd unit of orbitrace-server" ON)
if(ORBITRACE_SYSTEMD_UNIT)
  set(ORBITRACE_UNIT_BIN ${CMAKE_INSTALL_FULL_BINDIR}/orbitrace-server)
  set(ORBITRACE_UNIT_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/orbitrace)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/orbitrace-server.service.in
    ${CMAKE_CURRENT_BINARY_DIR}/orbitrace-server.service @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orbitrace-server.service DESTINATION lib/systemd/system)
endif()
