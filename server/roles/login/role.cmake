# The login role: sign-in, account recovery and where to find the home node.
set(KIV_ROLE_SOURCES login_role.cpp)
