// The page's reader: reads the chosen files' bytes for the codec's worker
// (worker.js), which starts it, so that the reading goes on while that
// worker decodes. Reading a File costs the thread that reads it work at
// every step of the read, however many are under way.
//
// Message in:  { batch, reading, files: [{ index, file }] }: read the files
//              in that order, `reading` at once; a newer batch stops the
//              older one's reads.
// Messages out: { batch, index, bytes } per file as its read ends (bytes
//               an ArrayBuffer, handed over; null when it did not read).
let current = null;

onmessage = ({ data: { batch, reading, files } }) => {
  current = batch;
  let next = 0;
  const reader = async () => {
    while (next < files.length && current === batch) {
      const { index, file } = files[next++];
      let bytes = null;
      try {
        bytes = await file.arrayBuffer();
      } catch {
        // answered as unread: the codec meets the file itself
      }
      postMessage({ batch, index, bytes }, bytes ? [bytes] : []);
    }
  };
  for (let k = 0; k < reading; ++k) reader();
};
