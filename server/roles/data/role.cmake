# The data role: each member's connection to the room data server, bound to its stay in a room.
set(KIV_ROLE_SOURCES data_role.cpp)
set(KIV_ROLE_USES room)  # the room registry
