pragma Singleton
import QtQuick

// Code points of the Material Icons font, by icon name.
QtObject {
    readonly property string family: "Material Icons"
    readonly property var glyphs: ({
        "alternate_email": "\ue0e6",
        "auto_awesome": "\ue65f",
        "calendar_today": "\ue935",
        "check_circle": "\ue86c",
        "check_circle_outline": "\ue92d",
        "checklist": "\ue6b1",
        "chevron_right": "\ue5cc",
        "close": "\ue5cd",
        "cloud_download": "\ue2c0",
        "delete_outline": "\ue92e",
        "drafts": "\ue151",
        "error": "\ue000",
        "error_outline": "\ue001",
        "event": "\ue878",
        "expand_less": "\ue5ce",
        "expand_more": "\ue5cf",
        "folder_open": "\ue2c8",
        "inbox": "\ue156",
        "label_important_outline": "\ue948",
        "label_outline": "\ue893",
        "logout": "\ue9ba",
        "mail": "\ue158",
        "mail_outline": "\ue0e1",
        "menu": "\ue5d2",
        "person_outline": "\ue7ff",
        "play_circle_outline": "\ue039",
        "report_gmailerrorred": "\uf052",
        "send": "\ue163",
        "speed": "\ue9e4",
        "star_border": "\ue83a",
        "sync": "\ue627",
        "task_alt": "\ue2e6",
        "tune": "\ue429"
    })

    function glyph(name: string): string {
        return glyphs[name] ?? "";
    }
}
