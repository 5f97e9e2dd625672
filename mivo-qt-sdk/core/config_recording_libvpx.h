#pragma once

// A LibvpxInterface that forwards every call to libvpx and keeps what the VP8 encoder configured
// at initialisation: the first stream's encoder configuration and the integer controls it set.
// One control is changed on the way: the screen-sharing mode's screen content mode, which would
// let libvpx drop pictures on overshoot, becomes the one that never drops (a recording keeps
// every picture).
// The recorder reads the configuration's time base and size for the WebM writer, the benchmark
// the rest, to encode with the same settings elsewhere.
//
// Thread affinity: the encoder calls it on the thread that initialises or encodes; the recorded
// values are written during InitEncode and read afterwards under the object's lock.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "modules/video_coding/codecs/interface/libvpx_interface.h"

namespace zorva::record {

class ConfigRecordingLibvpx : public webrtc::LibvpxInterface {
public:
    ConfigRecordingLibvpx();
    ~ConfigRecordingLibvpx() override;

    // The first stream's configuration as given to libvpx at the latest initialisation.
    std::optional<vpx_codec_enc_cfg_t> initialConfig() const;
    // The integer controls set on the first stream since then, by control id.
    std::map<int, int> initialControls() const;
    // The deadline of the latest encode call (libvpx's VPX_DL_* value), 0 before the first.
    uint64_t lastDeadline() const;
    // CPU time the calling threads spent inside libvpx's encode calls, in nanoseconds (libvpx's
    // own worker threads not included).
    int64_t encodeCallCpuNs() const { return m_encodeCallCpuNs.load(); }

    vpx_image_t* img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                           unsigned int align) const override;
    vpx_image_t* img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                          unsigned int stride_align, unsigned char* img_data) const override;
    void img_free(vpx_image_t* img) const override;
    vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const override;
    vpx_codec_err_t codec_enc_config_default(vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                             unsigned int usage) const override;
    vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                                   vpx_codec_flags_t flags) const override;
    vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                         int num_enc, vpx_codec_flags_t flags, vpx_rational_t* dsf) const override;
    vpx_codec_err_t codec_destroy(vpx_codec_ctx_t* ctx) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, uint32_t param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, int param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, int* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, vpx_roi_map* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_active_map* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_scaling_mode* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_svc_extra_cfg_t* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_svc_frame_drop_t* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, void* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_svc_layer_id_t* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_svc_ref_frame_config_t* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                  vpx_svc_spatial_layer_sync_t* param) const override;
    vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id, vpx_rc_funcs_t* param) const override;
    vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts, uint64_t duration,
                                 vpx_enc_frame_flags_t flags, uint64_t deadline) const override;
    const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx, vpx_codec_iter_t* iter) const override;
    const char* codec_error_detail(vpx_codec_ctx_t* ctx) const override;
    const char* codec_error(vpx_codec_ctx_t* ctx) const override;
    const char* codec_err_to_string(vpx_codec_err_t err) const override;

private:
    // libvpx's VP8E_SET_SCREEN_CONTENT_MODE values.
    static constexpr int kScreenContent = 1;
    static constexpr int kScreenContentWithDrops = 2;
    static int withoutFrameDropping(vp8e_enc_control_id id, int value);
    void recordInit(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const;
    void recordControl(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int value) const;

    const std::unique_ptr<webrtc::LibvpxInterface> m_libvpx;
    mutable std::mutex m_mutex;
    mutable vpx_codec_ctx_t* m_firstContext{nullptr};
    mutable std::optional<vpx_codec_enc_cfg_t> m_config;
    mutable std::map<int, int> m_controls;
    mutable uint64_t m_lastDeadline{0};
    mutable std::atomic<int64_t> m_encodeCallCpuNs{0};
};

} // namespace zorva::record
