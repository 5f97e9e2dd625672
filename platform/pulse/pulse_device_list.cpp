/*
 * Asks the PulseAudio server for its sinks, its sources and the names of its default devices, in
 * one short-lived connection. The three requests are sent together, and their callbacks fill a
 * shared Query while runUntil drives the loop on the calling thread, so no lock is needed. Sorting
 * waits until all three have ended, because the default names may arrive after the lists.
 */
#include "platform/pulse/pulse_device_list.h"

#include <algorithm>

#include "platform/pulse/pulse_connection.h"

namespace zorva::pulse {

namespace {

struct Query {
    PulseDeviceList* list{nullptr};
    std::string defaultSink;
    std::string defaultSource;
    // One for each request: server info, sinks and sources. Each reduces it once when it ends,
    // also on failure, and the query is complete at 0.
    int pending{3};
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (info) {
        query->defaultSink = info->default_sink_name ? info->default_sink_name : "";
        query->defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    --query->pending;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    // PulseAudio calls this once per sink and then once more with a non-zero eol, positive at the
    // end and negative on an error; info must not be read in that last call.
    if (eol != 0) {
        --query->pending;
        return;
    }
    query->list->sinks.push_back({info->name, info->description ? info->description : "", info->index});
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<Query*>(userdata);
    if (eol != 0) {
        --query->pending;
        return;
    }
    query->list->sources.push_back({info->name, info->description ? info->description : "", info->index});
}

void orderLikeQt(std::vector<PulseDevice>& devices, const std::string& defaultName)
{
    // Server indexes 5, 2 and 9 with 9 as the default become 2, 5, 9 and then 9, 2, 5: the
    // rotation moves only the default and keeps the rest in order. An unknown default leaves plain
    // index order.
    std::sort(devices.begin(), devices.end(),
              [](const PulseDevice& a, const PulseDevice& b) { return a.serverIndex < b.serverIndex; });
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const PulseDevice& d) { return d.name == defaultName; });
    if (found != devices.end())
        std::rotate(devices.begin(), found, found + 1);
}

void releaseOperation(pa_operation* operation)
{
    // Dropping the reference does not cancel the request.
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

PulseDeviceList queryPulseDevices(std::chrono::milliseconds timeout)
{
    PulseDeviceList list;
    // One deadline covers both steps: if connecting uses 300 ms of 1000, the requests have 700
    // left.
    auto deadline = PulseConnection::Clock::now() + timeout;
    Query query;
    query.list = &list; // outlives the connection, whose callbacks point to it
    PulseConnection connection("zorva-device-list");
    if (!connection.connect(deadline, &list.error))
        return list;

    releaseOperation(pa_context_get_server_info(connection.context(), onServerInfo, &query));
    releaseOperation(pa_context_get_sink_info_list(connection.context(), onSinkInfo, &query));
    releaseOperation(pa_context_get_source_info_list(connection.context(), onSourceInfo, &query));
    if (!connection.runUntil([&] { return query.pending == 0; }, deadline)) {
        list.error = "device query did not finish: " + connection.lastError();
        // A partly filled list is not handed out.
        list.sinks.clear();
        list.sources.clear();
        return list;
    }
    orderLikeQt(list.sinks, query.defaultSink);
    orderLikeQt(list.sources, query.defaultSource);
    list.reachable = true;
    return list;
}

} // namespace zorva::pulse
