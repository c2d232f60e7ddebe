# head.profile - a head as examples/characterize.lua finds one: rates, acceleration, backlash, latency, zoom-dependent rate
pan_rate          = 0.4
tilt_rate         = 0.3
zoom_rate         = 0.4
pan_accel         = 1.5
pan_decel         = 2
tilt_accel        = 1.2
tilt_decel        = 1.5
zoom_accel        = 1
zoom_decel        = 0.8
pan_min_speed     = 2
tilt_min_speed    = 2
pan_speed_curve   = 50:0.35
pan_backlash      = 0.5
tilt_backlash     = 0.3
command_latency   = 0.3
report_delay      = 0.05
rate_follows_zoom = on
