# The REST sources (Gmail API, Microsoft Graph) and the HTTP facility they share.
target_sources(app_core PRIVATE
  email/http.cpp
  email/http_oauth_source.cpp
  email/gmail_api_source.cpp
  email/outlook_source.cpp
)
