pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The OAuth clients for Gmail and Outlook, for a build that carries none of its own: the user
// creates one in the provider's console (the steps are here) and enters it. Among the settings
// it is one button that opens them; for one provider (`provider` set) the form shows in place.
ColumnLayout {
    id: section

    // "gmail" or "outlook" for that provider's form in place; empty for the settings' button.
    property string provider: ""

    // An entry typed in the form in place and not saved yet.
    readonly property bool hasUnsaved: inPlace.visible && inPlace.unsaved

    signal clientSaved(string provider)

    function saveShown() {
        if (hasUnsaved)
            inPlace.save();
    }

    spacing: 12

    Button {
        id: openButton
        objectName: "oauthClientsButton"
        visible: section.provider === ""
        text: "Gmail and Outlook sign-in\u2026"
        flat: true
        Layout.leftMargin: -8
        onClicked: clientsDialog.open()
        FocusRing {
            shown: openButton.visualFocus
        }
    }

    ClientForm {
        id: inPlace
        visible: section.provider !== ""
        provider: section.provider === "outlook" ? "outlook" : "gmail"
    }

    AppDialog {
        id: clientsDialog
        objectName: "oauthClientsDialog"
        width: Math.min(520, (Overlay.overlay ? Overlay.overlay.width : 520) - 32)
        title: "Gmail and Outlook sign-in"

        ColumnLayout {
            width: parent.width
            spacing: 12
            TabBar {
                id: providerTabs
                Layout.fillWidth: true
                background: null
                TabButton { objectName: "gmailTab"; text: "Gmail" }
                TabButton { objectName: "outlookTab"; text: "Outlook" }
            }
            ClientForm {
                visible: providerTabs.currentIndex === 0
                provider: "gmail"
                names: "settings_"
            }
            ClientForm {
                visible: providerTabs.currentIndex === 1
                provider: "outlook"
                names: "settings_"
            }
        }

        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "closeOAuthClients"
                text: "Close"
                flat: true
                onClicked: clientsDialog.close()
            }
        }
    }

    // One provider's client: what the build has, or the user's fields and the steps to make one.
    component ClientForm: ColumnLayout {
        id: form

        property string provider
        // Put before its parts' object names, so that the settings' forms are told from one in place.
        property string names: ""
        readonly property bool gmail: provider === "gmail"
        readonly property string name: gmail ? "Gmail" : "Outlook"
        readonly property bool builtIn: gmail ? ProviderSetup.gmailBuiltIn : ProviderSetup.outlookBuiltIn
        readonly property string storedId: gmail ? ProviderSetup.gmailClientId : ProviderSetup.outlookClientId
        readonly property bool hasSecret: gmail && ProviderSetup.gmailHasSecret
        // What the last save said.
        property string note: ""
        readonly property bool unsaved: !builtIn && idField.text.trim() !== ""
                                        && (idField.text.trim() !== storedId || secretField.text !== "")

        spacing: 8
        Layout.fillWidth: true

        function save() {
            ProviderSetup.save(form.provider, idField.text, secretField.text);
        }

        Connections {
            target: ProviderSetup
            function onSaved(provider: string, keptForSession: bool) {
                if (provider !== form.provider || !form.visible)
                    return;
                secretField.text = "";
                form.note = keptForSession ? "Saved. The secret is kept until you quit: the system keyring is not available."
                                           : form.storedId === "" ? "Removed." : "Saved.";
                section.clientSaved(provider);
            }
            function onSaveFailed(provider: string) {
                if (provider === form.provider && form.visible)
                    form.note = "Could not save the settings.";
            }
        }

        Label {
            objectName: form.names + form.provider + "BuiltIn"
            visible: form.builtIn
            text: "This build signs in to " + form.name + " with its own client."
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: form.names + form.provider + "Steps"
            visible: !form.builtIn
            text: form.gmail
                  ? "1. In the Google Cloud console (console.cloud.google.com), create a project.\n"
                    + "2. Enable the Gmail API, and set up the OAuth consent screen with yourself as a test user.\n"
                    + "3. Under Credentials, create an OAuth client ID of type \u201cDesktop app\u201d.\n"
                    + "4. Enter its client ID and client secret here."
                  : "1. In the Microsoft Entra admin center (entra.microsoft.com), open App registrations and add "
                    + "one for accounts in any organisation and personal Microsoft accounts.\n"
                    + "2. Add the platform \u201cMobile and desktop applications\u201d with the redirect URI "
                    + "http://127.0.0.1.\n"
                    + "3. Under API permissions, add Microsoft Graph\u2019s delegated Mail.Read and User.Read.\n"
                    + "4. Enter its Application (client) ID here."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            Layout.fillWidth: true
        }
        TextField {
            id: idField
            objectName: form.names + form.provider + "ClientId"
            visible: !form.builtIn
            placeholderText: "Client ID"
            Accessible.name: "Client ID"
            selectByMouse: true
            text: form.storedId
            Layout.fillWidth: true
            onAccepted: form.save()
        }
        TextField {
            id: secretField
            objectName: form.names + form.provider + "ClientSecret"
            visible: !form.builtIn && form.gmail
            Accessible.name: "Client secret"
            selectByMouse: true
            placeholderText: form.hasSecret && idField.text.trim() === form.storedId ? "Client secret (stored; leave empty to keep it)"
                                                                                      : "Client secret"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            Layout.fillWidth: true
            onAccepted: form.save()
        }
        RowLayout {
            visible: !form.builtIn
            Layout.fillWidth: true
            Label {
                objectName: form.names + form.provider + "ClientNote"
                text: form.note
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                id: saveButton
                objectName: form.names + form.provider + "SaveClient"
                text: "Save"
                flat: true
                onClicked: form.save()
                FocusRing {
                    shown: saveButton.visualFocus
                }
            }
        }
    }
}
