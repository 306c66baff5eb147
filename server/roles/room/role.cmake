# The room role: a room's members, their microphones, queue, bans and kicks, held in memory by the
# room node the lobby placed the room on, and the registry of rooms the data role shares.
set(KIV_ROLE_SOURCES room_identity.cpp room_registry.cpp room_role.cpp room_state.cpp)
set(KIV_ROLE_USES lobby)  # the lobby's store, rules, settings message and room changes
