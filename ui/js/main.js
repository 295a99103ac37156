// Page entry: connects the bridge; the workspace modules build the frame on it.
import './ipc.js';
