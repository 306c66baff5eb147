# The sources of the server, shared by server/CMakeLists.txt and the fuzz targets.
#  KIV_SERVER_CORE_SOURCES   what every role stands on: router, sessions, role host, node bus, stores
#  KIV_SERVER_ROLES          the roles, one folder each under roles/, with KIV_SERVER_ROLE_<role>_SOURCES,
#                            _USES (roles whose headers it includes), _LINKS and _PRIVATE_LINKS
#  KIV_SERVER_SOURCES        all of them and server.cpp, which starts the roles
#  KIV_SERVER_INCLUDE_DIRS   the folders all of them include from
# A role's folder holds role.cmake, which sets KIV_ROLE_SOURCES (and KIV_ROLE_USES, KIV_ROLE_LINKS,
# KIV_ROLE_PRIVATE_LINKS when it has some).
set(KIV_SERVER_CORE_SOURCES
  config.cpp
  control_socket.cpp
  credential_check.cpp
  node_bus.cpp
  password_hash.cpp
  role_host.cpp
  router.cpp
  server_log.cpp
  sessions.cpp
  work_pool.cpp
  store/chat_store.cpp
  store/friend_pg_store.cpp
  store/friend_sqlite_store.cpp
  store/friend_store.cpp
  store/lobby_store.cpp
  store/pg_result.cpp
  store/pg_store.cpp
  store/sql_link.cpp
  store/sqlite_statement.cpp
  store/sqlite_store.cpp
  store/store.cpp
)
list(TRANSFORM KIV_SERVER_CORE_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/server/")
set(KIV_SERVER_SOURCES ${KIV_SERVER_CORE_SOURCES} "${CMAKE_SOURCE_DIR}/server/server.cpp")
set(KIV_SERVER_INCLUDE_DIRS "${CMAKE_SOURCE_DIR}/server" "${CMAKE_SOURCE_DIR}/server/store")

set(KIV_SERVER_ROLES)
file(GLOB KIV_SERVER_ROLE_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/server/roles/*/role.cmake")
foreach(role_file IN LISTS KIV_SERVER_ROLE_FILES)
  get_filename_component(role_dir "${role_file}" DIRECTORY)
  get_filename_component(role "${role_dir}" NAME)
  set(KIV_ROLE_SOURCES)
  set(KIV_ROLE_USES)
  set(KIV_ROLE_LINKS)
  set(KIV_ROLE_PRIVATE_LINKS)
  include("${role_file}")
  list(TRANSFORM KIV_ROLE_SOURCES PREPEND "${role_dir}/")
  set(KIV_SERVER_ROLE_${role}_SOURCES ${KIV_ROLE_SOURCES})
  set(KIV_SERVER_ROLE_${role}_USES ${KIV_ROLE_USES})
  set(KIV_SERVER_ROLE_${role}_LINKS ${KIV_ROLE_LINKS})
  set(KIV_SERVER_ROLE_${role}_PRIVATE_LINKS ${KIV_ROLE_PRIVATE_LINKS})
  list(APPEND KIV_SERVER_ROLES ${role})
  list(APPEND KIV_SERVER_SOURCES ${KIV_ROLE_SOURCES})
  list(APPEND KIV_SERVER_INCLUDE_DIRS "${role_dir}")
endforeach()
