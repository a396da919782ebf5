/*
 * Queues a task as a one-shot idle source; the heap copy lives until the source's destroy callback
 * deletes it after the run.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

namespace vantrel::shell::gtk {

void post_to_main_thread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantrel::shell::gtk
