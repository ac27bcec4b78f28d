// The web service that carries binary requests over SOAP 1.2: one operation,
// TWRequest, with the whole request message in and the whole reply message out, both
// base64. Input to soapcpp2 (not a C++ header). The namespace URIs here are
// placeholders: the program installs the configured service namespace at run time.

//gsoap Tarnwick schema namespace: http://localhost/ws
//gsoap Tarnwick schema elementForm: qualified
//gsoap ns1 schema namespace: http://localhost/ws/WSNetSoap
//gsoap ns2 schema namespace: http://localhost/ws/WSNetSoap12

//gsoap ns2 service name: WSNetSoap
//gsoap ns2 service type: WSNetSoap
//gsoap ns2 service port: http://localhost/ws/
//gsoap ns2 service namespace: http://localhost/ws/WSNetSoap12
//gsoap ns2 service transport: http://schemas.xmlsoap.org/soap/http
//gsoap ns2 service method-style: TWRequest document
//gsoap ns2 service method-encoding: TWRequest literal
//gsoap ns2 service method-action: TWRequest http://localhost/ws/TWRequest

class xsd__base64Binary {
public:
    unsigned char* __ptr;
    int __size;
    char* id;
    char* type;
    char* options;
    struct soap* soap;
};

class _Tarnwick__TWRequest {
public:
    xsd__base64Binary* Tarnwick__input 0;
    struct soap* soap;
};

class _Tarnwick__TWRequestResponse {
public:
    xsd__base64Binary* Tarnwick__TWRequestResult 0;
    struct soap* soap;
};

int __ns2__TWRequest(_Tarnwick__TWRequest* Tarnwick__TWRequest,
                     _Tarnwick__TWRequestResponse& Tarnwick__TWRequestResponse);
