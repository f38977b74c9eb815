target_sources(app_core PRIVATE
  export/ical_export.cpp
  export/ical_file.cpp
)
