# The friends role: friend lists, requests, searches and presence.
set(KIV_ROLE_SOURCES friends_role.cpp)
