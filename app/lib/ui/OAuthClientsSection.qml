pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The OAuth clients for Gmail and Outlook, for a build that carries none of its own: the user
// creates one in the provider's console (the steps are here) and enters it.
ColumnLayout {
    id: section

    // "gmail" or "outlook" for that provider alone; empty for both.
    property string provider: ""

    signal clientSaved(string provider)

    spacing: 12

    // Among the other settings the forms fold away under their heading.
    property bool expanded: provider !== ""

    Button {
        id: titleButton
        objectName: "oauthClientsTitle"
        visible: section.provider === ""
        text: (section.expanded ? "\u25be " : "\u25b8 ") + "Gmail and Outlook sign-in"
        flat: true
        Accessible.role: Accessible.ButtonDropDown
        Accessible.name: "Gmail and Outlook sign-in"
        Layout.leftMargin: -8
        onClicked: section.expanded = !section.expanded
        FocusRing {
            shown: titleButton.visualFocus
        }
    }

    ClientForm {
        objectName: "gmailClient"
        visible: section.expanded && section.provider !== "outlook"
        provider: "gmail"
        name: "Gmail"
        builtIn: ProviderSetup.gmailBuiltIn
        storedId: ProviderSetup.gmailClientId
        hasSecret: ProviderSetup.gmailHasSecret
        needsSecret: true
        steps: "1. In the Google Cloud console (console.cloud.google.com), create a project.\n"
               + "2. Enable the Gmail API, and set up the OAuth consent screen with yourself as a test user.\n"
               + "3. Under Credentials, create an OAuth client ID of type \u201cDesktop app\u201d.\n"
               + "4. Enter its client ID and client secret here."
    }

    ClientForm {
        objectName: "outlookClient"
        visible: section.expanded && section.provider !== "gmail"
        provider: "outlook"
        name: "Outlook"
        builtIn: ProviderSetup.outlookBuiltIn
        storedId: ProviderSetup.outlookClientId
        hasSecret: false
        needsSecret: false
        steps: "1. In the Microsoft Entra admin center (entra.microsoft.com), open App registrations and add a new one "
               + "for accounts in any organisation and personal Microsoft accounts.\n"
               + "2. Add the platform \u201cMobile and desktop applications\u201d with the redirect URI http://127.0.0.1.\n"
               + "3. Under API permissions, add Microsoft Graph\u2019s delegated Mail.Read and User.Read.\n"
               + "4. Enter its Application (client) ID here."
    }

    // One provider's client: what the build has, or the user's fields and the steps to make one.
    component ClientForm: ColumnLayout {
        id: form

        property string provider
        property string name
        property bool builtIn
        property string storedId
        property bool hasSecret
        property bool needsSecret
        property string steps
        // What the last save said.
        property string note: ""

        spacing: 8
        Layout.fillWidth: true

        function save() {
            ProviderSetup.save(form.provider, idField.text, secretField.text);
        }

        Connections {
            target: ProviderSetup
            function onSaved(provider: string, keptForSession: bool) {
                if (provider !== form.provider)
                    return;
                secretField.text = "";
                form.note = keptForSession ? "Saved. The secret is kept until you quit: the system keyring is not available."
                                           : form.storedId === "" ? "Removed." : "Saved.";
                section.clientSaved(provider);
            }
            function onSaveFailed(provider: string) {
                if (provider === form.provider)
                    form.note = "Could not save the settings.";
            }
        }

        Label {
            text: form.name
            font.weight: Font.DemiBold
            visible: section.provider === ""
        }
        Label {
            objectName: form.provider + "BuiltIn"
            visible: form.builtIn
            text: "This build signs in to " + form.name + " with its own client."
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: form.provider + "Steps"
            visible: !form.builtIn
            text: form.steps
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            Layout.fillWidth: true
        }
        OutlinedField {
            id: idField
            objectName: form.provider + "ClientId"
            visible: !form.builtIn
            label: "Client ID"
            placeholderText: "Client ID"
            text: form.storedId
            Layout.fillWidth: true
            onAccepted: form.save()
        }
        OutlinedField {
            id: secretField
            objectName: form.provider + "ClientSecret"
            visible: !form.builtIn && form.needsSecret
            label: "Client secret"
            placeholderText: form.hasSecret && idField.text.trim() === form.storedId ? "Stored (leave empty to keep it)"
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
                objectName: form.provider + "ClientNote"
                text: form.note
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Button {
                id: saveButton
                objectName: form.provider + "SaveClient"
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
