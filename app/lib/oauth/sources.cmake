target_sources(app_core PRIVATE
)
