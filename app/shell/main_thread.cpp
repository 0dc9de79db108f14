/*
 * Moves each job to the heap, where a one-shot idle source owns it: GLib calls run_main_job once
 * and then free_main_job, which also runs if the source is destroyed before its turn.
 */
#include "app/shell/main_thread.hpp"

#include <atomic>

#include <glib.h>

namespace lvkw_app::shell {

namespace {
std::atomic<bool> g_jobs_stopped{false};

gboolean run_main_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_main_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool run_on_main(std::function<void()> job) {
  if (g_jobs_stopped.load()) return false;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busy default-priority sources could hold the
  // jobs back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_job, new std::function<void()>(std::move(job)), free_main_job);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

void stop_main_jobs() { g_jobs_stopped.store(true); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace lvkw_app::shell
