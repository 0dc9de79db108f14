// The one way to reach GTK and WebKit from anywhere: a job posted to the
// default main context, run there in the order posted.
#pragma once

#include <functional>

namespace lvkw_app::shell {

// Queues `job` on the main loop; never runs it inline, so jobs posted from
// any thread, the main one included, keep their order. False once the loop
// has ended (the job is dropped).
bool run_on_main(std::function<void()> job);

// After this, run_on_main refuses new jobs.
void stop_main_jobs();

bool on_main_thread();

}  // namespace lvkw_app::shell
