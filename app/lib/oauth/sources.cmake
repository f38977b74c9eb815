# OAuth sign-in: client configuration and the loopback authorisation flow.
set(GMAIL_CLIENT_ID "" CACHE STRING "Client id of the Google OAuth client (desktop app)")
set(GMAIL_CLIENT_SECRET "" CACHE STRING "Client secret of that Google OAuth client")
set(OUTLOOK_CLIENT_ID "PASTE_YOUR_OUTLOOK_CLIENT_ID" CACHE STRING "Application (client) id of the Azure app registration")
target_sources(app_core PRIVATE
  oauth/oauth_config.cpp
  oauth/loopback_server.cpp
  oauth/oauth_loopback.cpp
)
target_compile_definitions(app_core PRIVATE
  MORVELL_GMAIL_CLIENT_ID="${GMAIL_CLIENT_ID}"
  MORVELL_GMAIL_CLIENT_SECRET="${GMAIL_CLIENT_SECRET}"
  MORVELL_OUTLOOK_CLIENT_ID="${OUTLOOK_CLIENT_ID}")
