target_sources(app_core PRIVATE
  email/email_source.h
)
