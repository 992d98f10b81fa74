#include "platform/x11/x11_gtk_dialogs.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <gtk/gtk.h>
// After our headers: Xlib's macros (Status, None) would clash with their names.
#include <gdk/gdkx.h>

namespace lumivane::x11 {
namespace {

// Runs GTK's queued work until nothing is pending, so a closed dialog is really unmapped before
// the program draws its next frame. Done before the dialog is freed: the keys that closed it may
// still be queued for its window.
void drain_gtk_events() {
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Our own X window as a GDK window, for the transient-for hint; null when it is gone.
GdkWindow* foreign_window(NativeWindow window) {
    if (!window.value)
        return nullptr;
    return gdk_x11_window_foreign_new_for_display(gdk_display_get_default(),
                                                  static_cast<Window>(window.value));
}

// One file chooser made transient for our parent window. The native chooser does not expose its
// window (it builds it when it is created), so every toplevel GTK window that did not exist before
// the chooser was created is made transient for the parent, once, while the chooser runs.
class ChooserRun {
  public:
    // Call before the chooser is created.
    explicit ChooserRun(NativeWindow parent) : parent_(foreign_window(parent)) {
        GList* existing = gtk_window_list_toplevels();
        for (GList* item = existing; item; item = item->next)
            handled_.insert(item->data);
        g_list_free(existing);
    }
    ~ChooserRun() {
        if (parent_)
            g_object_unref(parent_);
    }
    ChooserRun(const ChooserRun&) = delete;
    ChooserRun& operator=(const ChooserRun&) = delete;

    // Runs the chooser modally and frees it; the local file chosen, nothing on cancel. Escape
    // answers GTK_RESPONSE_DELETE_EVENT, so everything but Accept counts as cancel.
    std::optional<std::filesystem::path> run(GtkFileChooserNative* chooser) {
        const guint watch = parent_ ? g_timeout_add(TICK_MS, &ChooserRun::tick, this) : 0;
        std::optional<std::filesystem::path> chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                chosen = std::filesystem::path(file);
                g_free(file);
            }
        }
        if (watch)
            g_source_remove(watch);
        drain_gtk_events();
        g_object_unref(chooser);
        return chosen;
    }

  private:
    static constexpr guint TICK_MS = 10;

    static gboolean tick(gpointer data) {
        auto& run = *static_cast<ChooserRun*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            if (run.handled_.contains(item->data) || !gtk_widget_get_realized(widget))
                continue;
            gdk_window_set_transient_for(gtk_widget_get_window(widget), run.parent_);
            run.handled_.insert(item->data);
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
    }

    GdkWindow* parent_;
    std::unordered_set<gpointer> handled_;
};

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        std::string upper = extension;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != extension)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
}

class GtkDialogs final : public Dialogs {
  public:
    std::optional<std::filesystem::path> open_file(NativeWindow parent,
                                                   const FileFilter& filter) override {
        ChooserRun run(parent);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
        add_filter(GTK_FILE_CHOOSER(chooser), filter);
        return run.run(chooser);
    }

    std::optional<std::filesystem::path> save_file(NativeWindow parent, const FileFilter& filter,
                                                   const std::string& default_name) override {
        ChooserRun run(parent);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        add_filter(GTK_FILE_CHOOSER(chooser), filter);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_name.c_str());
        return run.run(chooser);
    }

    UnsavedAnswer ask_save_changes(NativeWindow parent, const std::string& title,
                                   const std::string& text) override {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                   GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Do_n't Save", GTK_RESPONSE_NO, "_Cancel",
                               GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_YES, nullptr);
        // Return saves: an accidental key keeps the operator's work.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        gtk_widget_realize(dialog);
        GdkWindow* parent_window = foreign_window(parent);
        if (parent_window)
            gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent_window);
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_hide(dialog);
        drain_gtk_events();
        gtk_widget_destroy(dialog);
        if (parent_window)
            g_object_unref(parent_window);
        if (response == GTK_RESPONSE_YES)
            return UnsavedAnswer::Save;
        return response == GTK_RESPONSE_NO ? UnsavedAnswer::DontSave : UnsavedAnswer::Cancel;
    }
};

}  // namespace

bool start_gtk() {
    // GTK starts once per process and cannot be started again: later callers share it.
    static const bool started = [] {
        // Without a session bus GTK's settings store warns on every dialog; keep them in memory.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            setenv("GSETTINGS_BACKEND", "memory", 0);
        // The program formats numbers itself; GTK must not switch the process to the user's locale.
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return started;
}

std::unique_ptr<Dialogs> open_gtk_dialogs() {
    if (!start_gtk())
        return nullptr;
    return std::make_unique<GtkDialogs>();
}

}  // namespace lumivane::x11
