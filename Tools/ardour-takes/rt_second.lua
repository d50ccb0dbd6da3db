-- rt_second.lua: run by ardour7-lua after rt_process.lua when roundtrip.sh is given RT_SECOND_TRACK.
-- Loads the session, adds a second stereo audio track with its own instance of the plug-in (first slot,
-- pre-fader), saves and closes the session.
-- args: SESSION_DIR SNAPSHOT TRACK_NAME PLUGIN_NAME_OR_UID
-- Output: lines "@@ <fact>" and, on failure, "@@FAIL <reason>".

local dir, snap, track, plugname = arg[1], arg[2], arg[3], arg[4]

local function fact(s) print("@@ " .. s) end
local function fail(s) print("@@FAIL " .. s) end

local function main()
	if not (dir and snap and track and plugname) then
		return fail("usage: rt_second.lua SESSION_DIR SNAPSHOT TRACK PLUGIN")
	end
	if not load_session(dir, snap) then
		return fail("ardour7-lua could not load session " .. dir)
	end
	local tl = Session:new_audio_track(2, 2, nil, 1, track,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
	if tl:size() ~= 1 then
		return fail("could not add audio track " .. track)
	end
	local t = tl:front()

	local info = nil
	for p in ARDOUR.LuaAPI.list_plugins():iter() do
		if p.type == ARDOUR.PluginType.VST3 and (p.name == plugname or p.unique_id == plugname) then
			info = p
			break
		end
	end
	if not info then
		return fail("Ardour does not list a VST3 plug-in \"" .. plugname .. "\"")
	end
	local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, ARDOUR.PluginType.VST3, "")
	if proc:isnil() then
		return fail("Ardour could not instantiate the plug-in")
	end
	if t:add_processor_by_index(proc, 0, nil, true) ~= 0 then
		return fail("Ardour could not insert the plug-in on track " .. track)
	end
	fact(string.format("plugin: a second instance of \"%s\" inserted on track %s (active %s)",
		proc:to_plugininsert():plugin(0):name(), track, tostring(proc:active())))

	if Session:save_state("", false, false, false, false, false) ~= 0 then
		return fail("could not save the session with the second track")
	end
	close_session()
	fact("save: session with the second track saved and closed")
end

main()
