# Written by scripts/batch-tests: the test files that compile together, per test folder.
# A file not listed compiles alone. Run the script again after adding test files.

velmora_test_batches(cores/bpm-core/tests
  "aubio_tempo_test.cpp beat_grid_test.cpp"
)
velmora_test_batches(cores/chord-core/tests
  "analysis_test.cpp chord_accuracy_test.cpp"
  "candidates_test.cpp decoder_test.cpp front_end_test.cpp posterior_test.cpp"
)
velmora_test_batches(cores/codec-core/tests
  "decode_damaged_test.cpp decode_matrix_test.cpp file_snapshot_source_test.cpp interleaved_decode_test.cpp"
)
velmora_test_batches(cores/demix-core/tests
  "separation_request_test.cpp stem_file_set_test.cpp stem_model_verify_test.cpp stem_separation_test.cpp"
)
velmora_test_batches(cores/device-core/tests
  "device_callback_test.cpp output_worker_test.cpp player_test.cpp pulse_device_test.cpp sample_convert_test.cpp"
)
velmora_test_batches(cores/dsp-core/tests
  "affine_moments_test.cpp cauchy_exp_upper_test.cpp double_double_test.cpp fractional_delay_test.cpp memory_debug_test.cpp mpfr_oracle_test.cpp synthesis_memory_threads_test.cpp"
  "cauchy_caches_test.cpp cell_hull_test.cpp dsp_allocation_test.cpp library_tanh_test.cpp moment_tree_test.cpp synthesis_memory_budget_test.cpp"
  "cauchy_tail_bound_test.cpp quarter_phase_containment_test.cpp"
  "cauchy_tail_soundness_test.cpp enclosure_property_test.cpp gauss16_test.cpp sample_sinc_test.cpp"
  "enclosure_edges_test.cpp enclosure_rounding_mode_test.cpp"
  "library_sine_test.cpp spectral_proof_test.cpp"
)
velmora_test_batches(cores/dsp-core/tests/support
  "cauchy_tail_oracle.cpp periodic_fixtures.cpp sinc_bank.cpp"
)
velmora_test_batches(cores/engrave-core/tests
  "document_writer_test.cpp pdf_object_test.cpp"
  "flag_spacing_test.cpp score_layout_test.cpp"
)
velmora_test_batches(cores/fft-core/tests
  "frames_test.cpp prepared_fft_test.cpp radix_test.cpp stft_test.cpp"
)
velmora_test_batches(cores/font-core/tests
  "cff_charset_test.cpp gui_fonts_test.cpp text_font_test.cpp"
)
velmora_test_batches(cores/fx-core/tests
  "channel_strip_test.cpp chorus_bits_test.cpp fir_design_test.cpp plate_reverb_test.cpp"
  "chorus_phaser_test.cpp compressor_settings_test.cpp de_esser_test.cpp drive_test.cpp effect_graph_latency_test.cpp effect_graph_realtime_test.cpp history_buffer_test.cpp parameter_keys_test.cpp"
  "compressor_test.cpp dynamic_eq_test.cpp effect_graph_compile_test.cpp effect_graph_lifecycle_test.cpp parameter_descriptors_test.cpp plate_layout_test.cpp reset_tail_test.cpp"
  "drive_bits_test.cpp echo_test.cpp oversampler_test.cpp"
  "dynamics_compressor_test.cpp effect_graph_control_test.cpp pitch_shifter_test.cpp resonance_test.cpp tone_filter_test.cpp"
  "effect_graph_runtime_test.cpp envelope_filter_test.cpp stereo_chorus_test.cpp"
  "effect_graph_studio_test.cpp stereo_detune_test.cpp"
  "effect_graph_validate_test.cpp room_test.cpp"
  "expander_test.cpp filter_design_test.cpp lookahead_peaks_test.cpp"
  "flanger_test.cpp graph_build_routines_test.cpp"
  "harmonic_drive_test.cpp pattern_delay_test.cpp"
  "limiter_test.cpp octave_test.cpp"
  "stereo_image_test.cpp transient_shaper_test.cpp"
)
velmora_test_batches(cores/harmony-core/tests
  "chord_quality_test.cpp chord_symbol_test.cpp chord_template_test.cpp"
)
velmora_test_batches(cores/midi-core/tests
  "midi_file_test.cpp smf_import_test.cpp"
)
velmora_test_batches(cores/musicxml-core/tests
  "schema_validation_test.cpp write_score_test.cpp"
)
velmora_test_batches(cores/onnx-core/tests
  "model_lookup_test.cpp transcription_audio_test.cpp"
  "packed_model_test.cpp runtime_binding_process_test.cpp"
)
velmora_test_batches(cores/pcm-core/tests
  "audio_buffer_conversion_test.cpp dither_test.cpp recording_set_test.cpp waveform_levels_test.cpp"
)
velmora_test_batches(cores/pitch-core/tests
  "basic_pitch_run_test.cpp key_activations_test.cpp note_decoding_test.cpp note_model_conversion_test.cpp passage_mask_test.cpp piano_model_run_test.cpp sound_events_run_test.cpp"
  "basic_pitch_windows_test.cpp piano_decoding_test.cpp real_note_model_test.cpp"
)
velmora_test_batches(cores/project-core/tests
  "bundle_crash_safety_test.cpp bundle_reader_rejects_test.cpp bundle_writer_test.cpp"
  "bundle_format_test.cpp bundle_manifest_json_test.cpp clock_data_test.cpp project_validate_test.cpp tempo_map_property_test.cpp tempo_map_test.cpp title_from_path_test.cpp"
)
velmora_test_batches(cores/resample-core/tests
  "rate_converter_test.cpp resample_dispatch_test.cpp resample_errors_test.cpp resample_quality_test.cpp"
)
velmora_test_batches(cores/score-core/tests
  "measure_reading_test.cpp note_value_test.cpp rest_clearance_test.cpp score_model_test.cpp spelled_pitch_test.cpp tempo_direction_test.cpp tie_links_test.cpp tie_pairing_test.cpp"
)
velmora_test_batches(cores/spectrum-core/tests
  "spectral_measures_test.cpp tonal_features_test.cpp"
)
velmora_test_batches(cores/sync-core/tests
  "consumer_alloc_test.cpp handoff_stress_test.cpp"
  "lease_stress_test.cpp owned_mailbox_test.cpp"
)
velmora_test_batches(cores/synth-core/tests
  "affine_carrier_test.cpp amplitude_solve_test.cpp comb_node_test.cpp contour_envelope_test.cpp contract_records_test.cpp engine_errors_test.cpp instrument_defaults_test.cpp model_common_test.cpp"
  "affine_reader_cells_test.cpp affine_reader_test.cpp contour_law_test.cpp control_law_test.cpp engine_construction_test.cpp engine_schedule_test.cpp moment_checks_test.cpp moment_dispatch_test.cpp"
  "anchor_panel_test.cpp event_nodes_garbage_test.cpp lfo_fm_node_test.cpp moment_latency_test.cpp moment_source_test.cpp mono_note_stack_test.cpp node_storage_plan_test.cpp note_start_test.cpp"
  "budgeted_instrument_test.cpp channel_expansion_test.cpp filter_bank_node_test.cpp moment_plant_test.cpp node_resources_test.cpp sample_nodes_test.cpp synthesis_faults_test.cpp voice_crew_test.cpp"
  "control_channels_test.cpp control_frame_alloc_test.cpp modular_instrument_settings_test.cpp modular_instrument_test.cpp modular_staged_render_test.cpp node_item_resources_test.cpp node_state_alloc_test.cpp noise_kernel_test.cpp"
  "control_sequencer_test.cpp enclosure_decimator_test.cpp envelope_law_test.cpp function_generator_node_test.cpp output_sanitiser_test.cpp stop_texts_death_test.cpp sync_wave_law_test.cpp tuning_laws_test.cpp"
  "derivative_anchors_test.cpp filter_smoother_test.cpp mpe_receiver_test.cpp parameter_smoothing_test.cpp piece_ranges_test.cpp work_budget_test.cpp"
  "effect_graph_chain_test.cpp latency_alignment_test.cpp node_dispatch_test.cpp sustain_adapter_test.cpp unison_additive_test.cpp voice_inputs_pitch_test.cpp"
  "engine_command_test.cpp mixture_plan_test.cpp node_utilities_test.cpp reconstructed_plant_test.cpp sync_laws_test.cpp"
  "engine_output_test.cpp ladder_filter_node_test.cpp noise_nodes_test.cpp"
  "filter_node_test.cpp replacement_commit_test.cpp wavefolder_node_test.cpp"
  "grain_cloud_test.cpp model_settings_test.cpp unison_voice_test.cpp"
  "grain_mix_test.cpp mseg_phase_test.cpp numeric_routines_test.cpp"
  "insert_chain_test.cpp piece_weights_test.cpp sampled_piano_test.cpp"
  "instrument_factory_test.cpp source_kernel_tables_test.cpp wavetable_source_test.cpp"
  "mixture_completion_test.cpp shared_entries_test.cpp"
  "modulation_overlay_test.cpp moment_prefilter_test.cpp offline_render_test.cpp parameter_tables_test.cpp"
  "modulation_routes_test.cpp moment_table_test.cpp"
  "moment_lanes_tiers_test.cpp support_helpers_test.cpp"
  "node_render_bits_test.cpp node_unwritten_outputs_test.cpp"
  "node_render_contract_test.cpp voice_laws_test.cpp"
  "noise_colour_test.cpp source_kernels_test.cpp"
  "oscillator_node_test.cpp utility_node_test.cpp"
  "slew_node_test.cpp step_clock_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/alloc
  "envelope_render_alloc_test.cpp event_nodes_alloc_test.cpp filter_nodes_alloc_test.cpp mapping_install_alloc_test.cpp modular_instrument_alloc_test.cpp modular_settings_alloc_test.cpp modular_staged_alloc_test.cpp node_render_alloc_test.cpp"
  "partial_sources_alloc_test.cpp replacement_stress_alloc_test.cpp source_nodes_alloc_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/exact
  "control_channels_exact_test.cpp event_exact_test.cpp precise_phase_exact_test.cpp segment_curve_exact_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/mapping
  "mapping_engine_test.cpp modular_settings_test.cpp settings_apply_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/models
  "fm_model_test.cpp oscillator_test.cpp subtractive_model_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/runtime
  "checkpoint_copy_test.cpp wide_carrier_test.cpp wide_render_test.cpp"
  "compiled_settings_test.cpp output_stage_test.cpp"
  "instrument_storage_test.cpp storage_recipe_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/spectrum
  "carrier_alias_test.cpp fm_unison_spectrum_test.cpp"
  "noise_slope_test.cpp output_response_test.cpp wavefolder_alias_test.cpp"
)
velmora_test_batches(cores/synth-core/tests/voices
  "additive_model_test.cpp guitar_string_model_test.cpp sampler_model_test.cpp string_models_test.cpp"
)
velmora_test_batches(cores/tonality-core/tests
  "harmony_spans_test.cpp key_estimate_test.cpp pitch_evidence_test.cpp"
)
velmora_test_batches(cores/wav-core/tests
  "wav_file_readback_test.cpp wav_reader_test.cpp wav_writer_test.cpp"
)
velmora_test_batches(engines/velmora-engine/tests
  "acceptance_smoke_test.cpp bundle_crash_test.cpp chords_from_notes_test.cpp musescore_import_test.cpp piano_transcription_test.cpp prepare_signal_test.cpp recording_ends_early_test.cpp rendered_tempo_test.cpp"
  "analysis_pipeline_test.cpp demo_study_test.cpp fit_clock_test.cpp sound_notes_test.cpp"
  "analysis_real_model_test.cpp playback_sources_test.cpp save_long_take_test.cpp tempo_table_test.cpp"
  "edit_commands_test.cpp export_pdf_test.cpp playback_instrument_test.cpp sound_render_test.cpp stem_separation_test.cpp"
  "project_bundle_test.cpp session_history_test.cpp tonal_key_test.cpp"
  "recognize_chords_test.cpp triplet_export_test.cpp"
)
velmora_test_batches(kits/update-kit/tests
  "closed_frame_count_test.cpp dialog_frame_test.cpp dialog_step_test.cpp prefs_damaged_test.cpp prefs_lock_test.cpp release_settings_test.cpp semantic_version_test.cpp update_dialog_test.cpp"
  "download_test.cpp prefs_test.cpp"
  "reveal_test.cpp validate_reply_test.cpp"
)
velmora_test_batches(kits/vantle-kit/tests
  "about_dialog_test.cpp animation_primitives_test.cpp dialog_texts_test.cpp icon_canvas_test.cpp icon_names_test.cpp kit_text_styles_test.cpp shortcuts_filter_test.cpp text_fit_test.cpp"
  "about_shortcuts_frame_test.cpp icon_set_test.cpp theme_apply_test.cpp"
  "bounded_discard_test.cpp settings_row_centring_test.cpp theme_palette_test.cpp"
  "buttons_frame_test.cpp icon_figures_documents_test.cpp"
  "catalog_lookup_test.cpp catalog_template_test.cpp gradient_stops_test.cpp kit_tables_integrity_test.cpp language_startup_test.cpp locale_names_test.cpp tile_arc_test.cpp"
  "choice_controls_frame_test.cpp surface_painting_test.cpp"
  "decimal_text_test.cpp saturating_cast_test.cpp"
)
velmora_test_batches(kits/vantle-notation-kit/tests
  "barline_padding_test.cpp demo_study_layout_test.cpp endings_and_barlines_test.cpp engraving_invariants_test.cpp layout_lookups_test.cpp note_menu_test.cpp pitch_drag_and_lookups_test.cpp staff_steps_and_keys_test.cpp"
  "demo_study_picture_test.cpp staff_painting_test.cpp tuplet_brackets_view_test.cpp two_voice_rests_view_test.cpp"
)
velmora_test_batches(kits/vantle-studio-kit/tests
  "bend_contour_test.cpp note_layer_merge_test.cpp note_paint_test.cpp strip_fader_test.cpp waveform_envelope_test.cpp"
  "geometry_test.cpp gestures_frame_test.cpp hit_at_property_test.cpp hit_at_test.cpp roll_state_test.cpp ruler_test.cpp"
  "note_gestures_frame_test.cpp view_test.cpp"
)
velmora_test_batches(platform/base/tests
  "atomic_file_test.cpp fatal_test.cpp sha256_test.cpp unique_fd_test.cpp word_wait_test.cpp"
  "follow_links_test.cpp json_record_test.cpp"
  "huge_pages_test.cpp kernel_tier_test.cpp"
)
velmora_test_batches(platform/gui-core/tests
  "areas_and_popups_test.cpp color_test.cpp font_registry_test.cpp geometry_test.cpp glyph_atlas_test.cpp offscreen_picture_test.cpp painter_recording_test.cpp widget_id_test.cpp"
  "containers_picture_test.cpp font_variation_test.cpp"
  "steady_frame_alloc_test.cpp tessellation_test.cpp text_layout_test.cpp text_picture_test.cpp"
)
velmora_test_batches(platform/window-shell/tests
  "desktop_test.cpp environment_test.cpp sdl_input_test.cpp shell_test.cpp"
  "display_loss_test.cpp real_window_test.cpp"
)
velmora_test_batches(products/velmora/tests
  "acceptance_run_test.cpp app_commands_test.cpp command_line_test.cpp command_print.cpp frame_memory_test.cpp pitch_label_test.cpp score_roll_shell_test.cpp threads_at_end_test.cpp"
  "app_exit_test.cpp audio_observer_test.cpp job_slot_repaint_test.cpp transport_output_test.cpp transport_threads_test.cpp"
  "app_frame_test.cpp dialog_repaint_test.cpp dialogs_test.cpp program_test.cpp score_keyboard_test.cpp transport_heard_test.cpp transport_play_stop_test.cpp window_options_test.cpp"
  "app_jobs_test.cpp note_inspector_test.cpp transport_test.cpp"
  "roll_view_test.cpp settings_file_test.cpp"
  "status_render_test.cpp status_strip_test.cpp toolbar_test.cpp workspace_shortcuts_test.cpp"
  "workspace_page_test.cpp workspace_waveform_test.cpp"
)
velmora_test_batches(testing/tests
  "alloc_counter_test.cpp fixture_tools_test.cpp setup_skip_test.cpp time_scale_test.cpp"
)
