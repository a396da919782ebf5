/*
 * Shows GTK dialogs without blocking and reports the user's choice later through a callback. Both
 * requests follow one path: the callback moves to the heap and travels as the signal's user data,
 * then the response handler takes it back, closes the dialog and only then calls it. The caller
 * has returned by that time, so whatever the callback captures must still be alive.
 */
#include "shell/gtk/gtk_dialogs.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace vantrel::shell::gtk {
namespace {

class GtkDialogs final : public NativeDialogs {
 public:
  GtkDialogs(GtkWindow* parent, std::string default_title)
      : parent_(parent), default_title_(std::move(default_title)) {}

  void pick_folder(const FolderPickRequest& request,
                   std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? default_title_.c_str() : request.title.c_str(), parent_,
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response,
                                                         gpointer data) {
                       // Owns the callback from here on and frees it when the handler ends, so the
                       // handler may run only once for a dialog.
                       std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
                           static_cast<std::function<void(std::optional<std::string>)>*>(data));
                       std::optional<std::string> path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // A choice without a local path gives a null name, and the caller then
                         // gets the same empty answer as for a cancel.
                         GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                         if (name) path = name.get();
                       }
                       // Releases the reference from gtk_file_chooser_native_new; the filename has
                       // to be read before this.
                       g_object_unref(dialog);
                       (*done)(std::move(path));
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void confirm(const ConfirmRequest& request, std::function<void(bool)> done) override {
    // An unknown or empty kind falls through to the warning look.
    const GtkMessageType type = request.kind == "error"  ? GTK_MESSAGE_ERROR
                                : request.kind == "info" ? GTK_MESSAGE_INFO
                                                         : GTK_MESSAGE_WARNING;
    // The "%s" keeps a percent sign in the message as plain text: "50% done" is shown as written.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_OK_CANCEL, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog),
                         request.title.empty() ? default_title_.c_str() : request.title.c_str());
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response,
                                                        gpointer data) {
                       std::unique_ptr<std::function<void(bool)>> done(
                           static_cast<std::function<void(bool)>*>(data));
                       // Leaving the box by other means than OK, such as Escape, gives a different
                       // response and so answers false.
                       gtk_widget_destroy(GTK_WIDGET(self));
                       (*done)(response == GTK_RESPONSE_OK);
                     }),
                     callback);
    gtk_widget_show(dialog);
  }

 private:
  GtkWindow* parent_;
  std::string default_title_;
};

}  // namespace

std::unique_ptr<NativeDialogs> make_gtk_dialogs(GtkWindow* parent, std::string default_title) {
  return std::make_unique<GtkDialogs>(parent, std::move(default_title));
}

}  // namespace vantrel::shell::gtk
