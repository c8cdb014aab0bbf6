// The page's reader: reads the chosen files' bytes for the codec's worker
// (worker.js), which starts it, so that the reading goes on while that
// worker decodes. Reading a File costs the thread that reads it work at
// every step of the read, however many are under way.
//
// Message in:  { batch, reading, files: [{ index, file }] }: read the files
//              in that order, `reading` at once; a newer batch stops the
//              older one's reads.
// Messages out: { batch, read: [{ index, bytes }] }, the files whose reads
//               have ended since the last (bytes an ArrayBuffer, handed
//               over; null when the file did not read): a message costs the
//               codec's worker a task, so the reads that end together go in
//               one.
let current = null;
let ended = [];
let flushing = false;

function flush(batch) {
  flushing = false;
  const read = ended;
  ended = [];
  if (read.length) postMessage({ batch, read }, read.filter((r) => r.bytes).map((r) => r.bytes));
}

onmessage = ({ data: { batch, reading, files } }) => {
  current = batch;
  ended = [];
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
      if (current !== batch) return;
      ended.push({ index, bytes });
      if (!flushing) {
        flushing = true;
        setTimeout(() => flush(batch));
      }
    }
  };
  for (let k = 0; k < reading; ++k) reader();
};
