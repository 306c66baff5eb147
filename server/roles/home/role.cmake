# The home role: the signed-in sessions, profiles, money and the home topic of node events.
set(KIV_ROLE_SOURCES home_role.cpp)
set(KIV_ROLE_USES login)  # its sign-in reply
