# The REST sources (Gmail API, Microsoft Graph).
target_sources(app_core PRIVATE
  email/http_oauth_source.cpp
  email/gmail_api_source.cpp
  email/outlook_source.cpp
)
