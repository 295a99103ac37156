// Page entry: the bridge and the foundation load with their imports; then the window's
// start-up sequence builds the frame, plugs in the parts of the page and loads the servers.
import "./ipc.js";
import "./insight/metrics.js";
import { createLogView } from "./insight/log-view.js";
import { toggleHidden } from "./browser/hidden.js";
import * as tabs from "./workspace/tabs.js";
import { startWorkspace } from "./workspace/startup.js";
import { setLogViewFactory } from "./workspace/terminal-drawer.js";

setLogViewFactory(createLogView);
void startWorkspace({ tabs, toggleHidden });
