# The lobby role: room categories, searches, the users' rooms and their lists, entering a room, and
# the registry of the nodes that host rooms.
set(KIV_ROLE_SOURCES lobby_role.cpp lobby_changes.cpp lobby_admin.cpp lobby_demo.cpp lobby_rules.cpp lobby_settings.cpp
                     lobby_text.cpp node_lease.cpp)
