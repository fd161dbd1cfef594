# Written by scripts/batch-tests: the library sources that compile together, per folder.
# A source not listed compiles alone. Run the script again after adding sources.

velmora_source_batches(cores/chord-core/src
  "candidates.cpp front_end.cpp"
)
velmora_source_batches(cores/codec-core/src/audio/decode
  "decode.cpp default_track.cpp interleaved.cpp"
)
velmora_source_batches(cores/demix-core/src
  "overlap_add.cpp separation.cpp separation_error.cpp separator.cpp stem_file_set.cpp stem_kind.cpp"
  "stem_session.cpp stem_writer.cpp"
)
velmora_source_batches(cores/device-core/src
  "device_callback.cpp pitch_control.cpp player.cpp portaudio_host.cpp sample_convert.cpp"
)
velmora_source_batches(cores/dsp-core/src/cauchy/cache
  "phase_plan.cpp power_table.cpp"
)
velmora_source_batches(cores/dsp-core/src/memory
  "memory_debug.cpp synthesis_memory_budget.cpp"
)
velmora_source_batches(cores/dsp-core/src/periodic/cell_taylor
  "cell_taylor.cpp frame_grid.cpp"
)
velmora_source_batches(cores/engrave-core/src
  "document_writer.cpp page_canvas.cpp pdf_object.cpp"
)
velmora_source_batches(cores/fft-core/src
  "frames.cpp mel_bands.cpp prepared_fft_avx2.cpp"
)
velmora_source_batches(cores/font-core/src
  "cff_charset.cpp font_sources.cpp text_font.cpp"
)
velmora_source_batches(cores/fx-core/src/distortion
  "drive.cpp harmonic_drive.cpp"
)
velmora_source_batches(cores/fx-core/src/dynamics
  "channel_strip.cpp compressor.cpp compressor_band.cpp compressor_settings.cpp"
  "stereo_bus.cpp transient_shaper.cpp"
)
velmora_source_batches(cores/fx-core/src/filter
  "biquad.cpp fir_design.cpp tone_filter.cpp tpt_svf.cpp"
)
velmora_source_batches(cores/fx-core/src/graph
  "compile.cpp control.cpp effect_bus.cpp effect_graph_document.cpp effect_graph_error.cpp latency.cpp"
  "effect_node_kind.cpp modulation.cpp runtime.cpp runtime_parameter.cpp setup.cpp validate.cpp"
  "processing.cpp storage_plan.cpp studio.cpp studio_descriptor.cpp"
)
velmora_source_batches(cores/fx-core/src/history
  "history_buffer.cpp wet_stage.cpp"
)
velmora_source_batches(cores/fx-core/src/loudness
  "limiter.cpp true_peak.cpp"
)
velmora_source_batches(cores/fx-core/src/modulation
  "chorus.cpp envelope_idle.cpp flanger.cpp"
  "harmonic_tremolo.cpp phaser.cpp"
)
velmora_source_batches(cores/fx-core/src/multiband
  "crossover.cpp multiband.cpp"
)
velmora_source_batches(cores/fx-core/src/resonance
  "peaks.cpp resonance.cpp"
)
velmora_source_batches(cores/harmony-core/src
  "chord_quality.cpp chord_template.cpp harmony_error.cpp"
)
velmora_source_batches(cores/midi-core/src
  "smf_export.cpp smf_file.cpp"
)
velmora_source_batches(cores/onnx-core/src
  "file_access.cpp model_lookup.cpp model_runtime_error.cpp ort_functions.cpp run_cancel.cpp runtime_binding.cpp"
  "ort_layer.cpp runtime_identity.cpp runtime_location.cpp transcription_audio.cpp"
)
velmora_source_batches(cores/pitch-core/src
  "basic_pitch_run.cpp basic_pitch_windows.cpp key_activations.cpp note_decoding.cpp passage_mask.cpp piano_decoding.cpp"
  "piano_model.cpp pitch_error.cpp transcription.cpp"
)
velmora_source_batches(cores/playback-core/src/player_track
  "mixer_channel.cpp playback_track.cpp"
)
velmora_source_batches(cores/project-core/src
  "atomic_write.cpp bundle_error.cpp bundle_format.cpp bundle_manifest.cpp clock_data.cpp json_pull.cpp"
  "bundle_integrity.cpp json_record.cpp midi_error.cpp tempo_map.cpp title.cpp utf8_text.cpp"
  "bundle_reader.cpp bundle_writer.cpp"
  "project.cpp white_space.cpp"
)
velmora_source_batches(cores/resample-core/src/finite
  "convert.cpp rate_converter.cpp"
)
velmora_source_batches(cores/resample-core/src/sinc
  "dot_avx2.cpp dot_dispatch.cpp sinc_filter.cpp"
)
velmora_source_batches(cores/score-core/src
  "note_value.cpp rest_clearance.cpp score_model.cpp spelled_pitch.cpp tempo_direction.cpp tie_links.cpp"
  "ties.cpp tuplets.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/engine
  "effect_graph_chain.cpp engine.cpp engine_command.cpp engine_errors.cpp insert_chain.cpp note_schedule.cpp"
  "instrument_contract.cpp offline_render.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/engine/budget
  "budgeted_instrument.cpp work_budget.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/faults
  "shared_backing.cpp synthesis_faults.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/filter
  "one_pole_smoother.cpp tpt_svf32.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/generation
  "cubic_read.cpp excited_string.cpp musical_clock.cpp node_kind_match.cpp sync_offset.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instrument/contract
  "errors.cpp instrument.cpp observation.cpp transport_state.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instruments
  "model_common.cpp model_settings.cpp oscillator.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instruments/factory
  "instrument_factory.cpp sustain_adapter.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instruments/fm
  "fm_model.cpp operator_sine.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instruments/piano
  "modal_voice.cpp piano_model.cpp sampled_voice.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/instruments/strings
  "guitar_body.cpp guitar_string_model.cpp string_settings.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/latency
  "latency_alignment.cpp latency_delay.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/host
  "checkpoint.cpp instrument_operations.cpp instrument_settings.cpp modular_instrument.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/mapping
  "mapping_install.cpp settings_apply.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/adapters
  "sample_adapters.cpp unison_adapter.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/contour
  "contour_envelope.cpp envelope_law.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/controls
  "node_controls.cpp pitch_delivery.cpp smoother_storage.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/filter
  "filter_bank_node.cpp filter_nodes.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/modulation
  "dense_targets.cpp effective_overlay.cpp offset_storage.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/oscillator
  "oscillator_node.cpp sync_oscillator_node.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/resources
  "build_plan.cpp node_dispatch.cpp render_statistics.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/sources
  "fm_operator.cpp moment_checks.cpp moment_source.cpp numeric_routines.cpp source_kernel_tables.cpp wavetable_source.cpp"
  "noise_nodes.cpp reconstructed_plant.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/nodes/state
  "sequential_switch.cpp wide_value_state.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/runtime
  "contour_law.cpp envelope_adapter.cpp node_utilities.cpp spectral_adapter.cpp voice.cpp voice_plan.cpp"
  "output.cpp wide_render.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/modular/storage
  "parameter_rows.cpp storage_records.cpp template_layout.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/noise
  "noise_laws.cpp noise_source.cpp retuner_avx.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/sample
  "grain_cloud.cpp grain_mix.cpp grain_window.cpp sample_playback.cpp source_lifecycle.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/support
  "block_copy.cpp library_floats.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/sync
  "slew_law.cpp sync_wave_law.cpp voice_laws.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/voice
  "mono_note_stack.cpp voice_bank.cpp voice_crew.cpp voice_ledger.cpp voice_starts.cpp"
)
velmora_source_batches(cores/synth-core/src/synth/wavetable/reconstruction
  "affine_reader.cpp moment_table.cpp"
)
velmora_source_batches(cores/tonality-core/src
  "harmony_spans.cpp key_estimate.cpp"
)
velmora_source_batches(cores/wav-core/src/audio/wav
  "output.cpp reader.cpp"
)
velmora_source_batches(engines/velmora-engine/src/domain/harmony
  "chord_append.cpp tonal_key.cpp"
)
velmora_source_batches(engines/velmora-engine/src/infra/bundle
  "load_project.cpp save_project.cpp"
)
velmora_source_batches(engines/velmora-engine/src/infra/jobs
  "job_bodies.cpp job_progress.cpp job_services.cpp render_job.cpp wave_length.cpp worker_thread.cpp"
)
velmora_source_batches(engines/velmora-engine/src/service/analysis
  "analysis_steps.cpp default_services.cpp prepare_signal.cpp stem_separation.cpp"
)
velmora_source_batches(engines/velmora-engine/src/service/smoke
  "acceptance_smoke.cpp demo_study.cpp exports.cpp"
)
velmora_source_batches(engines/velmora-engine/src/service/sound
  "playback_sources.cpp sound_notes.cpp sound_render.cpp"
)
velmora_source_batches(kits/update-kit/src/release
  "download.cpp install.cpp"
  "file_ops.cpp https_client.cpp release_settings.cpp reveal.cpp semantic_version.cpp"
)
velmora_source_batches(kits/update-kit/src/ui
  "dialog_frame.cpp update_dialog.cpp update_jobs.cpp update_texts.cpp"
)
velmora_source_batches(kits/vantle-kit/src
  "colour_mix.cpp discard.cpp fonts.cpp rounded_rect.cpp scroll_paging.cpp text.cpp"
  "text_lower.cpp theme.cpp"
)
velmora_source_batches(kits/vantle-kit/src/animation
  "cycle.cpp ease.cpp transition.cpp"
)
velmora_source_batches(kits/vantle-kit/src/components
  "icon_tile_row.cpp inset_group.cpp label.cpp"
)
velmora_source_batches(kits/vantle-kit/src/components/search_field
  "input_field.cpp widget.cpp"
)
velmora_source_batches(kits/vantle-kit/src/components/settings_row
  "label_column.cpp widget.cpp"
)
velmora_source_batches(kits/vantle-kit/src/dialogs
  "about.cpp surface.cpp tile_arc.cpp"
)
velmora_source_batches(kits/vantle-kit/src/dialogs/surface
  "frame.cpp sheet.cpp"
)
velmora_source_batches(kits/vantle-kit/src/i18n
  "catalog.cpp catalog_format.cpp catalog_language.cpp window.cpp"
)
velmora_source_batches(kits/vantle-kit/src/i18n/tables
  "kit_de.cpp kit_en.cpp kit_es.cpp kit_fr.cpp kit_ja.cpp kit_ko.cpp"
  "kit_pt.cpp kit_ru.cpp kit_zh_cn.cpp kit_zh_hant.cpp"
)
velmora_source_batches(kits/vantle-kit/src/icons
  "charts_and_devices.cpp documents_and_transfer.cpp editing.cpp media_and_audio.cpp navigation_and_layout.cpp status_and_code.cpp"
)
velmora_source_batches(kits/vantle-kit/src/menu
  "behavior_bar.cpp behavior_keyboard.cpp"
)
velmora_source_batches(kits/vantle-notation-kit/src/components/staff
  "engrave_view.cpp geometry.cpp glyph_painters.cpp glyphs.cpp layout_systems.cpp music_glyph.cpp"
  "note_menu.cpp note_values.cpp paint_notes.cpp pitch_drag.cpp spacing.cpp staff_layout.cpp"
  "placement.cpp staff_paint.cpp staff_view.cpp viewport.cpp zoom.cpp"
)
velmora_source_batches(kits/vantle-studio-kit/src/components/piano_roll
  "gestures.cpp note_gestures.cpp view.cpp"
  "note_index.cpp pitch_bend.cpp roll_state.cpp stop.cpp toolbar.cpp"
)
velmora_source_batches(platform/base/src
  "atomic_file.cpp fatal.cpp follow_links.cpp huge_pages.cpp json_record.cpp kernel_tier.cpp"
  "move_aside.cpp parallelism.cpp sha256.cpp system_error.cpp tracked_thread.cpp unique_fd.cpp"
  "utf8.cpp word_wait.cpp"
)
velmora_source_batches(platform/gui-core/src
  "accessibility.cpp area.cpp color.cpp context.cpp drag_value.cpp input.cpp"
  "interaction.cpp keys.cpp memory.cpp offscreen.cpp painter.cpp popup.cpp"
  "render_error.cpp renderer.cpp repaint.cpp scroll_area.cpp shape.cpp tessellator.cpp"
  "style.cpp widget_id.cpp"
  "text_edit.cpp ui.cpp widgets.cpp"
)
velmora_source_batches(platform/gui-core/src/text
  "face.cpp font_store.cpp"
)
velmora_source_batches(platform/window-shell/src
  "desktop.cpp environment.cpp frame_driver.cpp session_bus.cpp window_icon.cpp window_shell.cpp"
)
velmora_source_batches(products/velmora/src
  "command_line.cpp entry_points.cpp pitch_label.cpp"
)
velmora_source_batches(products/velmora/src/state
  "app.cpp audio_observer.cpp commands.cpp device_transport.cpp job_slot.cpp recent.cpp"
  "separation_model.cpp settings.cpp settings_file.cpp shell_hooks.cpp theme_sync.cpp transport.cpp"
)
velmora_source_batches(products/velmora/src/text/tables
  "product_de.cpp product_en.cpp product_es.cpp product_fr.cpp product_ja.cpp product_ko.cpp"
  "product_pt.cpp product_ru.cpp product_zh_cn.cpp product_zh_hant.cpp"
)
velmora_source_batches(products/velmora/src/views/workspace
  "about_dialog.cpp file_dialogs.cpp score_header.cpp settings_dialog.cpp start_screen.cpp window_options.cpp"
  "note_inspector.cpp page.cpp waveform.cpp"
)
velmora_source_batches(tools/gui-gallery/src
  "kit_scenes.cpp notation_scenes.cpp studio_scenes.cpp update_scenes.cpp"
)
