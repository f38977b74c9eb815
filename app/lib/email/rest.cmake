# The REST sources (Gmail API, Microsoft Graph) and the HTTP facility they share.
target_sources(app_core PRIVATE
  email/http.cpp
)
