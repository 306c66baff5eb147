# The chat role: relayed and kept messages between friends.
set(KIV_ROLE_SOURCES chat_role.cpp)
set(KIV_ROLE_USES friends)  # the friend list it waits for
