# The web site: catalogues, pictures, skins, registration and account pages over HTTP.
set(KIV_ROLE_SOURCES web_role.cpp)
set(KIV_ROLE_PRIVATE_LINKS PkgConfig::HTTPLIB)
