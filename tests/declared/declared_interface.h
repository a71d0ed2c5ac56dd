// The two exported classes and test() as a host that never saw rowpack's
// headers would write them: names, parameter types, qualifiers, fields and
// virtual order exactly as declared, nothing else (no export macro, no
// constants, no additions). A program built on this header links only if the
// library exports the declared signatures.

#ifndef ROWPACK_TESTS_DECLARED_INTERFACE_H
#define ROWPACK_TESTS_DECLARED_INTERFACE_H

class CQdBaseIO {
public:
    virtual ~CQdBaseIO() {}
    virtual unsigned int ReadBytes(void* buffer, unsigned int count) = 0;
    virtual unsigned int WriteBytes(const void* buffer, unsigned int count) = 0;
};

class CCompressionClass {
public:
    CCompressionClass(CQdBaseIO* io, unsigned long bitsPerPixel);
    CCompressionClass(const CCompressionClass& other);
    CCompressionClass& operator=(const CCompressionClass& other);

    virtual void GetInfo(unsigned short* buffer, unsigned int size);
    virtual int decompress(void* out, unsigned int count);
    virtual int compress(void* in, unsigned int count);
    virtual void reset();
    virtual int flush();
    virtual ~CCompressionClass();

    unsigned int error();
    unsigned char getByte();
    void putByte(unsigned char value);
    unsigned int Read(void* buffer, unsigned int count);
    void Write(void* buffer, unsigned int count);
    void ReverseBits();
    void UsePredictor(unsigned char value);
    void SetBitlineOutput(int value);
    int GetTargetDataFormat();

protected:
    CQdBaseIO* io;
    unsigned char unused0;
    int unused1;
    int reverseBits;
    unsigned char predictor;
    int unused2;
    unsigned int bitsPerPixel;
    int bitlineOutput;
    unsigned int errorCode;
};

class CQdPackBits : public CCompressionClass {
public:
    CQdPackBits(CQdBaseIO* io, unsigned long bitsPerPixel);
    CQdPackBits(const CQdPackBits& other);
    CQdPackBits& operator=(const CQdPackBits& other);

    void GetInfo(unsigned short* buffer, unsigned int size) override;
    int decompress(void* out, unsigned int count) override;
    int compress(void* in, unsigned int count) override;
    void reset() override;
    ~CQdPackBits() override;

protected:
    int decode(unsigned char* out, unsigned int length);
    int encode(unsigned char* data, unsigned int length);

    unsigned char* scratch;
    unsigned int scratchSize;
    int pendingCount;
    unsigned char repeatValue;
};

void test();

#endif  // ROWPACK_TESTS_DECLARED_INTERFACE_H
