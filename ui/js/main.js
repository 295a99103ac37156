// Page entry: the bridge and the foundation load with their imports; then the window's
// start-up sequence builds the frame and loads the servers.
import "./ipc.js";
import "./insight/metrics.js";
import { startWorkspace } from "./workspace/startup.js";

void startWorkspace();
