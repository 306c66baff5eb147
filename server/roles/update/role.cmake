# The update role: published client versions and plug-ins, sent to the updater.
set(KIV_ROLE_SOURCES update_catalogue.cpp update_role.cpp)
set(KIV_ROLE_LINKS kivupdate_protocol)
