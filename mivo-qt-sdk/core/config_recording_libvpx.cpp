/*
 * Wraps a real libvpx interface and observes the calls passing through it. A successful
 * initialisation stores the configuration and the address of the first context; integer controls
 * for that same address are then collected after one value has been replaced, and encode calls add
 * their deadline and CPU time. The interface's methods are const, so the recorded state is
 * mutable: a mutex guards all of it except the CPU total, which is atomic. The other calls go
 * straight through without taking the lock.
 */
#include "core/config_recording_libvpx.h"

#include <ctime>

namespace zorva::record {

namespace {

// Counts only the time the calling thread runs, not the time it waits or is preempted. Only the
// difference of two readings taken on the same thread means anything. The seconds are widened
// before multiplying, so 2 s and 5 ns become 2000000005 without overflow.
int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

ConfigRecordingLibvpx::ConfigRecordingLibvpx() : m_libvpx(webrtc::LibvpxInterface::Create()) {}

ConfigRecordingLibvpx::~ConfigRecordingLibvpx() = default;

// Empty until an initialisation has succeeded. The struct is returned by value, so the caller can
// keep it while the encoder is initialised again.
std::optional<vpx_codec_enc_cfg_t> ConfigRecordingLibvpx::initialConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

// Returns a copy of the map, which the caller can walk without the lock while further controls
// arrive.
std::map<int, int> ConfigRecordingLibvpx::initialControls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controls;
}

uint64_t ConfigRecordingLibvpx::lastDeadline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastDeadline;
}

// Runs only after libvpx accepted the initialisation, with cfg already checked for null because it
// is dereferenced here. One lock covers all three updates, so no control can be filed between the
// new context and the clearing of the old values.
void ConfigRecordingLibvpx::recordInit(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firstContext = ctx;
    m_config = *cfg;
    // Controls belong to one initialisation; values from an earlier one would otherwise be
    // reported together with the new configuration.
    m_controls.clear();
}

// Both integer codec_control overloads pass through here before recording and forwarding. Screen
// content mode 2 becomes 1, modes 0 and 1 stay, and a 2 given for any other control is left alone.
int ConfigRecordingLibvpx::withoutFrameDropping(vp8e_enc_control_id id, int value)
{
    // Screen content mode 2 lets libvpx drop a picture that overshoots its budget even with the
    // frame-drop threshold at 0; mode 1 keeps the screen content tools and encodes every picture.
    if (id == VP8E_SET_SCREEN_CONTENT_MODE && value == kScreenContentWithDrops)
        return kScreenContent;
    return value;
}

// Keeps the last value per control id. Contexts are told apart by address, so the controls of
// further streams in a multi-stream encoder are ignored, and nothing is kept for a real context
// before the first successful initialisation.
void ConfigRecordingLibvpx::recordControl(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ctx == m_firstContext)
        m_controls[static_cast<int>(id)] = value;
}

// The image functions touch no recorded state; the caller's pointers and libvpx's result pass
// through unchanged.
vpx_image_t* ConfigRecordingLibvpx::img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                                              unsigned int align) const
{
    return m_libvpx->img_alloc(img, fmt, d_w, d_h, align);
}

vpx_image_t* ConfigRecordingLibvpx::img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                                             unsigned int stride_align, unsigned char* img_data) const
{
    return m_libvpx->img_wrap(img, fmt, d_w, d_h, stride_align, img_data);
}

void ConfigRecordingLibvpx::img_free(vpx_image_t* img) const
{
    m_libvpx->img_free(img);
}

// Deliberately leaves the record untouched: a later change, such as a new bitrate, must not
// replace the configuration given at initialisation.
vpx_codec_err_t ConfigRecordingLibvpx::codec_enc_config_set(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const
{
    return m_libvpx->codec_enc_config_set(ctx, cfg);
}

// Only fills in the caller's struct with defaults. What the encoder finally uses is recorded when
// it is passed to an init call.
vpx_codec_err_t ConfigRecordingLibvpx::codec_enc_config_default(vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                                                unsigned int usage) const
{
    return m_libvpx->codec_enc_config_default(iface, cfg, usage);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                                      const vpx_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags) const
{
    const vpx_codec_err_t result = m_libvpx->codec_enc_init(ctx, iface, cfg, flags);
    // Recording waits for success, so a failed attempt leaves the previous configuration, context
    // and controls in place.
    if (result == VPX_CODEC_OK && cfg != nullptr)
        recordInit(ctx, cfg);
    return result;
}

// ctx and cfg point to arrays with num_enc entries. Passing them on to recordInit as they are
// picks entry 0 of each, which is what makes the record describe the first stream.
vpx_codec_err_t ConfigRecordingLibvpx::codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                                            vpx_codec_enc_cfg_t* cfg, int num_enc,
                                                            vpx_codec_flags_t flags, vpx_rational_t* dsf) const
{
    const vpx_codec_err_t result = m_libvpx->codec_enc_init_multi(ctx, iface, cfg, num_enc, flags, dsf);
    if (result == VPX_CODEC_OK && cfg != nullptr && num_enc > 0)
        recordInit(ctx, cfg);
    return result;
}

// The record outlives the context, so configuration and controls can still be read once the
// encoder is gone. The remembered address is only ever compared, not dereferenced.
vpx_codec_err_t ConfigRecordingLibvpx::codec_destroy(vpx_codec_ctx_t* ctx) const
{
    return m_libvpx->codec_destroy(ctx);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     uint32_t param) const
{
    // The signed round trip lets both integer overloads share one filter and one map; the bits of
    // the value are kept. An unsigned 2 for the screen content mode is recorded and forwarded as
    // 1.
    const uint32_t given = static_cast<uint32_t>(withoutFrameDropping(ctrl_id, static_cast<int>(param)));
    recordControl(ctx, ctrl_id, static_cast<int>(given));
    return m_libvpx->codec_control(ctx, ctrl_id, given);
}

// Overload resolution follows the argument's type, so the same control can arrive here or in the
// unsigned version. Both have to apply the filter, or the dropping mode would get through one of
// them.
vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, int param) const
{
    const int given = withoutFrameDropping(ctrl_id, param);
    // The replaced value is recorded, not the requested one, so an encoder set up from the record
    // behaves like this one.
    recordControl(ctx, ctrl_id, given);
    return m_libvpx->codec_control(ctx, ctrl_id, given);
}

// Pointer arguments are forwarded without being recorded, here and in the overloads that follow:
// the map holds plain integers, and a stored pointer could outlive what it points to.
vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, int* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_roi_map* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_active_map* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_scaling_mode* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_svc_extra_cfg_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_svc_frame_drop_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     void* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_svc_layer_id_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_svc_ref_frame_config_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_svc_spatial_layer_sync_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                                     vpx_rc_funcs_t* param) const
{
    return m_libvpx->codec_control(ctx, ctrl_id, param);
}

vpx_codec_err_t ConfigRecordingLibvpx::codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                                                    uint64_t duration, vpx_enc_frame_flags_t flags,
                                                    uint64_t deadline) const
{
    {
        // The inner scope releases the lock before encoding starts, so a thread asking for the
        // recorded values does not wait for a whole picture.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastDeadline = deadline;
    }
    const int64_t begin = threadCpuNs();
    const vpx_codec_err_t result = m_libvpx->codec_encode(ctx, img, pts, duration, flags, deadline);
    // Both readings come from this thread, and the atomic addition lets several encoding threads
    // share the total. Readings of 1000000 and 4500000 add 3500000 ns, that is 3.5 ms. Calls that
    // return an error are counted too.
    m_encodeCallCpuNs += threadCpuNs() - begin;
    return result;
}

// The iterator belongs to the caller and is handed on as it is, so repeated calls walk through the
// packets just as with libvpx itself.
const vpx_codec_cx_pkt_t* ConfigRecordingLibvpx::codec_get_cx_data(vpx_codec_ctx_t* ctx, vpx_codec_iter_t* iter) const
{
    return m_libvpx->codec_get_cx_data(ctx, iter);
}

const char* ConfigRecordingLibvpx::codec_error_detail(vpx_codec_ctx_t* ctx) const
{
    return m_libvpx->codec_error_detail(ctx);
}

const char* ConfigRecordingLibvpx::codec_error(vpx_codec_ctx_t* ctx) const
{
    return m_libvpx->codec_error(ctx);
}

const char* ConfigRecordingLibvpx::codec_err_to_string(vpx_codec_err_t err) const
{
    return m_libvpx->codec_err_to_string(err);
}

} // namespace zorva::record
