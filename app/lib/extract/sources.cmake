target_sources(app_core PRIVATE
  extract/extractor.h
  extract/ondevice_extractor.cpp
)
