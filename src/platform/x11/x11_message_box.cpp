// The error box on X11: a GTK message box with the icon theme's error icon beside the text
// (GTK 3 message boxes show no icon of their own).

#include <string>

#include <gtk/gtk.h>

#include "platform/dialogs.h"
#include "platform/x11/x11_gtk_dialogs.h"

namespace lumivane {
namespace {

constexpr const char* ERROR_ICON = "dialog-error";

// Puts the icon left of the message, at the top of the row that holds the text.
void add_error_icon(GtkMessageDialog* dialog) {
    GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(dialog));
    if (!GTK_IS_BOX(row))
        return;
    GtkWidget* icon = gtk_image_new_from_icon_name(ERROR_ICON, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), icon, 0);
    gtk_widget_show(icon);
}

}  // namespace

void show_error_box(std::string_view caption, std::string_view text) {
    if (!x11::start_gtk())
        return;
    const std::string body(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    add_error_icon(GTK_MESSAGE_DIALOG(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending())
        gtk_main_iteration();
}

}  // namespace lumivane
