// WattWarden windows, for GNOME Shell 43 and 44: exports on the session bus,
// from inside gnome-shell, the process id and application id of the focused
// window and of every normal window, and a Changed signal when the focus
// moves or a window comes or goes. Keep in step with wattwarden@wattwarden.org.
'use strict';

const {Gio, Shell} = imports.gi;

const OBJECT_PATH = '/org/wattwarden/WattWarden/Windows';
const INTERFACE_XML = `
<node>
  <interface name="org.wattwarden.WattWarden.Windows1">
    <method name="GetWindows">
      <arg type="(isss)" direction="out" name="focus"/>
      <arg type="a(isss)" direction="out" name="windows"/>
    </method>
    <signal name="Changed"/>
  </interface>
</node>`;

// One window as (pid, application id, WM_CLASS, WM_CLASS instance); pid 0
// when unknown, empty strings when unset.
function describe(win) {
    if (!win)
        return [0, '', '', ''];
    const app = Shell.WindowTracker.get_default().get_window_app(win);
    let appId = app ? app.get_id() || '' : '';
    if (appId.startsWith('window:'))
        appId = win.get_sandboxed_app_id() || win.get_gtk_application_id() || '';
    return [Math.max(win.get_pid(), 0), appId, win.get_wm_class() || '',
        win.get_wm_class_instance() || ''];
}

function isNormal(win) {
    return !win.is_override_redirect() && !win.is_skip_taskbar();
}

class WindowsService {
    GetWindows() {
        const windows = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(win => win && isNormal(win))
            .map(describe);
        return [describe(global.display.focus_window), windows];
    }
}

class Ext {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, new WindowsService());
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._windowSignals = new Map();
        const changed = () => this._exported.emit_signal('Changed', null);
        const watch = win => {
            if (this._windowSignals.has(win))
                return;
            this._windowSignals.set(win, [
                win.connect('unmanaged', () => {
                    this._unwatch(win);
                    changed();
                }),
                win.connect('notify::wm-class', changed),
            ]);
        };
        this._displaySignals = [
            global.display.connect('notify::focus-window', changed),
            global.display.connect('window-created', (display, win) => {
                watch(win);
                changed();
            }),
        ];
        global.get_window_actors().forEach(actor => watch(actor.get_meta_window()));
    }

    _unwatch(win) {
        const ids = this._windowSignals.get(win);
        if (ids)
            ids.forEach(id => win.disconnect(id));
        this._windowSignals.delete(win);
    }

    disable() {
        this._displaySignals.forEach(id => global.display.disconnect(id));
        this._displaySignals = null;
        [...this._windowSignals.keys()].forEach(win => this._unwatch(win));
        this._windowSignals = null;
        // Readers ask again and learn the object is gone.
        this._exported.emit_signal('Changed', null);
        this._exported.unexport();
        this._exported = null;
    }
}

function init() {
    return new Ext();
}
