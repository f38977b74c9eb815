# The QML module "Morvell": the views and the C++ types they bind to. Included from
# app/lib/CMakeLists.txt after the App target is declared.

# The state is its own layer, outside the QML module; its metatypes let the module register its
# classes as foreign types.
qt_extract_metatypes(morvell_state)

set(MORVELL_UI_QML
  ui/RootView.qml
  ui/StartupErrorView.qml
  ui/MorvellApp.qml
  ui/StartupError.qml
  ui/OpeningView.qml
  ui/Opening.qml
  ui/Icon.qml
  ui/FocusRing.qml
  ui/AppDialog.qml
  ui/FilledButton.qml
  ui/BarAction.qml
  ui/NavigableList.qml
  ui/ShortcutsDialog.qml
  ui/TaskEditDialog.qml
  ui/ConnectScreen.qml
  ui/Hero.qml
  ui/ProviderButton.qml
  ui/GoogleG.qml
  ui/OutlookMark.qml
  ui/OrDivider.qml
  ui/AdvancedTile.qml
  ui/TaskAppSection.qml
  ui/ReminderSection.qml
  ui/ImapForm.qml
  ui/ModelBadge.qml
  ui/ConfigHelpDialog.qml
  ui/OAuthClientsSection.qml
  ui/OutlinedField.qml
  ui/PullRefresh.qml
  ui/HomeScreen.qml
  ui/HomeAppBar.qml
  ui/BottomNav.qml
  ui/ProgressStrip.qml
  ui/PhaseRow.qml
  ui/ErrorBanner.qml
  ui/Badged.qml
  ui/DisconnectDialog.qml
  ui/PasswordDialog.qml
  ui/SettingsDialog.qml
  ui/LabelSidebar.qml
  ui/LabelTile.qml
  ui/Empty.qml
  ui/Sheet.qml
  ui/TasksTab.qml
  ui/TaskCard.qml
  ui/InfoChip.qml
  ui/OverdueMark.qml
  ui/TaskDetailSheet.qml
  ui/SourceEmailTile.qml
  ui/InboxTab.qml
  ui/EmailCard.qml
  ui/EmailSheet.qml
  ui/EmailView.qml
  ui/ReadingPane.qml
  ui/Snackbar.qml
  ui/ExportNotice.qml
)

qt_add_qml_module(App
  URI Morvell
  VERSION 1.0
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qml/Morvell
  DEPENDENCIES QtQuick
  QML_FILES ${MORVELL_UI_QML}
  SOURCES
    ui/qml_types.h
    ui/color_scheme.h ui/color_scheme.cpp
    ui/theme.h ui/theme.cpp
    ui/icons.h ui/icons.cpp
    ui/safe_html.h ui/safe_html.cpp
    ui/email_details.h ui/email_details.cpp
    ui/webmail_link.h ui/webmail_link.cpp
    ui/refresh_call.h ui/refresh_call.cpp
    ui/progress_figures.h ui/progress_figures.cpp
    ui/provider_setup.h ui/provider_setup.cpp
    ui/closed_network.h ui/closed_network.cpp
    ui/opening_progress.h ui/opening_progress.cpp
)
# libApp holds every layer whole: the program and the suites that load the views link it alone,
# so each layer's code (and its one service registry) exists once in the process.
list(TRANSFORM MORVELL_LAYERS PREPEND morvell_ OUTPUT_VARIABLE layer_targets)
list(JOIN layer_targets "," layer_list)
set_target_properties(App PROPERTIES LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,${layer_list}")
list(TRANSFORM MORVELL_LAYERS PREPEND "${PROJECT_BINARY_DIR}/app/include/" OUTPUT_VARIABLE layer_roots)
target_link_libraries(App
  PUBLIC Qt6::Core Qt6::Gui Qt6::Network Qt6::DBus Qt6::Qml Qt6::Quick Qt6::QuickControls2 QCoro6::Core
         QCoro6::Network
  PRIVATE morvell_state morvell_warnings ICU::uc ICU::i18n)
target_include_directories(App PUBLIC ${layer_roots} "${PROJECT_BINARY_DIR}/app/include/ui"
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui)
target_compile_definitions(App PUBLIC QT_NO_KEYWORDS PRIVATE QT_NO_CAST_FROM_ASCII)

# The icon font goes into the module's resources, so the program does not need the font package.
find_file(MORVELL_ICON_FONT MaterialIcons-Regular.ttf
  PATHS /usr/share/fonts/truetype/material-design-icons-iconfont NO_DEFAULT_PATH REQUIRED)
set_source_files_properties(${MORVELL_ICON_FONT} PROPERTIES QT_RESOURCE_ALIAS MaterialIcons-Regular.ttf)
qt_add_resources(App morvell_icon_font PREFIX /Morvell/fonts FILES ${MORVELL_ICON_FONT})
