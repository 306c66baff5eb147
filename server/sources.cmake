# The sources of the server's library, shared by server/CMakeLists.txt and the fuzz target.
set(KIV_SERVER_SOURCES
  config.cpp
  control_socket.cpp
  credential_check.cpp
  password_hash.cpp
  router.cpp
  server.cpp
  server_log.cpp
  sessions.cpp
  work_pool.cpp
  store/chat_store.cpp
  store/friend_pg_store.cpp
  store/friend_sqlite_store.cpp
  store/friend_store.cpp
  store/pg_result.cpp
  store/pg_store.cpp
  store/sqlite_statement.cpp
  store/sqlite_store.cpp
  store/store.cpp
  roles/chat/chat_role.cpp
  roles/friends/friends_role.cpp
  roles/home/home_role.cpp
  roles/login/login_role.cpp
  roles/update/update_catalogue.cpp
  roles/update/update_role.cpp
  roles/web/web_role.cpp
)
list(TRANSFORM KIV_SERVER_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/server/")
# The folders the server's sources include from.
set(KIV_SERVER_INCLUDE_DIRS server server/store server/roles/login server/roles/home server/roles/friends
    server/roles/chat server/roles/update server/roles/web)
list(TRANSFORM KIV_SERVER_INCLUDE_DIRS PREPEND "${CMAKE_SOURCE_DIR}/")
