# The screens: their rules, list models, views, the safe form of e-mail HTML and screenshots.
# Views run on the offscreen platform with the Material style.
morvell_test(test_ui_text MAIN ui/test_ui_text.cpp LIBS App)
target_include_directories(test_ui_text PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_ui_views MAIN ui/test_ui_views.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
target_include_directories(test_ui_views PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_ui_models MAIN ui/test_ui_models.cpp LIBS App)
target_include_directories(test_ui_models PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_safe_html MAIN ui/test_safe_html.cpp LIBS App Qt6::Quick Qt6::Network)
target_include_directories(test_safe_html PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_screenshots MAIN ui/test_screenshots.cpp LIBS App Qt6::Quick
  ENV MORVELL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots)
target_include_directories(test_screenshots PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
morvell_test(test_icons MAIN ui/test_icons.cpp LIBS App Qt6::Quick
  ENV FONTCONFIG_FILE=${CMAKE_CURRENT_SOURCE_DIR}/ui/fonts-without-icons.conf)
target_include_directories(test_icons PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
# What the screens show of live mail.
morvell_test(test_live_views MAIN ui/test_live_views.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
morvell_test(test_search_view MAIN ui/test_search_view.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
target_include_directories(test_search_view PRIVATE ${MORVELL_SOURCE_DIR}/app/lib/ui)
# The task app's settings section and its part of the account line.
morvell_test(test_task_app_views MAIN ui/test_task_app_views.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
# Managing tasks: groups, changes, tasks by hand, dismissing, picking several.
morvell_test(test_task_views MAIN ui/test_task_views.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
# Reading mail: the reading pane and the webmail.
morvell_test(test_reading_view MAIN ui/test_reading_view.cpp LIBS App Qt6::Quick Qt6::QuickControls2)
